#include "ssh/reporter.hpp"

#include "protocol/catalogue.hpp"

#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace velmora::ssh {

using namespace protocol;

namespace {

SenderOptions senderOptions(const Reporter::Options& options) {
    SenderOptions sender;
    sender.window = options.window;
    sender.clientId = options.clientId;
    sender.textLimit = kTrenkoTextLimit;
    return sender;
}

std::int64_t rounded(long double dividend, long double divisor) {
    return static_cast<std::int64_t>(std::nearbyint(dividend / divisor));
}

} // namespace

Reporter::Reporter(platform::MessageLoop& loop, const Options& options, std::ostream& out, std::ostream& err)
    : options_(options), sender_(loop, senderOptions(options)), out_(out), err_(err) {}

void Reporter::value(std::uint32_t id, std::int64_t value) {
    sender_.sendValue(id, value);
}

void Reporter::text(std::uint32_t id, std::string_view text) {
    sender_.sendString(id, text);
}

void Reporter::info(std::string_view line) {
    text(WM_STD_OUT_CHAR, line);
    if (!hasWindow())
        out_ << line << '\n' << std::flush;
}

void Reporter::error(std::string_view line) {
    text(WM_STD_ERR_CHAR, line);
    if (!hasWindow() || !options_.batch)
        err_ << line << '\n' << std::flush;
}

void Reporter::start() {
    value(WM_SFTP_AVAILABLE, 1);
    value(WM_SSH_CLIENT_ACTIVATED, ::getpid());
}

void Reporter::end(bool listing) {
    value(listing ? WM_LS_RET_ERR_CNT : WM_RET_ERR_CNT, 0);
    value(WM_SSH_CLIENT_ACTIVATED, 0);
}

FileStatistics::FileStatistics(Reporter& reporter, std::string_view name, std::int64_t size)
    : reporter_(reporter), size_(size) {
    reporter_.text(WM_STATS_CHAR, name);
    reporter_.value(WM_STATS_SIZE, size);
}

FileStatistics::Figures FileStatistics::compute(std::int64_t size, std::int64_t done,
                                                std::chrono::milliseconds sinceStart) {
    const std::int64_t whole = size == 0 ? 1024 : size;
    Figures figures{};
    figures.done = done;
    figures.percent = rounded(static_cast<long double>(done) * 100, static_cast<long double>(whole));
    figures.elapsed = std::max<std::int64_t>(1, sinceStart.count() / 1000);
    figures.rate = rounded(static_cast<long double>(done), static_cast<long double>(figures.elapsed));
    figures.eta = rounded(static_cast<long double>(whole - done),
                          static_cast<long double>(figures.rate == 0 ? 1 : figures.rate));
    return figures;
}

void FileStatistics::progress(std::int64_t done) {
    const auto now = Clock::now();
    if (!lastSent_ || done >= size_ || now - *lastSent_ >= std::chrono::milliseconds(100)) {
        lastSent_ = now;
        heldBack_.reset();
        send(done);
    } else {
        heldBack_ = done;
    }
}

void FileStatistics::finish() {
    if (heldBack_)
        send(*std::exchange(heldBack_, std::nullopt));
}

void FileStatistics::send(std::int64_t done) {
    const auto figures =
        compute(size_, done, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_));
    reporter_.value(WM_STATS_DONE, figures.done);
    reporter_.value(WM_STATS_PERCENT, figures.percent);
    reporter_.value(WM_STATS_ELAPSED, figures.elapsed);
    reporter_.value(WM_STATS_RATEBS, figures.rate);
    reporter_.value(WM_STATS_ETA, figures.eta);
}

} // namespace velmora::ssh
