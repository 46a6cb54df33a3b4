#include "pluvik/statistics.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace velmora::pluvik {

namespace {

std::int64_t roundedQuotient(long double dividend, long double divisor) {
    return static_cast<std::int64_t>(std::nearbyint(dividend / divisor));
}

} // namespace

TransferFigures computeFigures(std::int64_t fileSize, std::int64_t done,
                               std::chrono::milliseconds sinceStart) {
    TransferFigures result;
    const std::int64_t size = fileSize <= 0 ? 1024 : fileSize;
    result.done = done;
    result.elapsed = std::max<std::int64_t>(1, sinceStart.count() / 1000);
    result.percent = std::clamp<std::int64_t>(
        roundedQuotient(static_cast<long double>(done) * 100, static_cast<long double>(size)), 0, 100);
    result.rate = roundedQuotient(static_cast<long double>(done), static_cast<long double>(result.elapsed));
    const std::int64_t divisor = result.rate <= 0 ? 1 : result.rate;
    result.eta = std::max<std::int64_t>(
        0, roundedQuotient(static_cast<long double>(size - done), static_cast<long double>(divisor)));
    return result;
}

void FileStatistics::start(std::int64_t size, Clock::time_point now) {
    size_ = size;
    started_ = now;
    lastSent_ = now;
    sentAny_ = false;
    heldBack_.reset();
}

TransferFigures FileStatistics::figures(std::int64_t done, Clock::time_point now) const {
    return computeFigures(size_, done, std::chrono::duration_cast<std::chrono::milliseconds>(now - started_));
}

std::optional<TransferFigures> FileStatistics::progress(std::int64_t done, Clock::time_point now) {
    if (!sentAny_ || now - lastSent_ >= kInterval) {
        sentAny_ = true;
        lastSent_ = now;
        heldBack_.reset();
        return figures(done, now);
    }
    heldBack_ = done;
    return std::nullopt;
}

std::optional<TransferFigures> FileStatistics::finish(Clock::time_point now) {
    const auto held = std::exchange(heldBack_, std::nullopt);
    if (!held)
        return std::nullopt;
    return figures(*held, now);
}

} // namespace velmora::pluvik
