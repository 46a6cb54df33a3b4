/*
 * Computes the five figures of a transfer report and limits how often they go out. A caller calls
 * startFile when a file begins, shouldSend for each progress report, and takeHeldBack when the
 * file ends, so that a report held back by the 100 ms interval still goes out once.
 */
#include "protocol/transfer_statistics.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace velmora::protocol {

namespace {

std::int64_t roundedQuotient(long double dividend, long double divisor) {
    return static_cast<std::int64_t>(std::nearbyint(dividend / divisor));
}

} // namespace

TransferFigures computeTransferFigures(std::int64_t fileSize, std::int64_t done,
                                       std::chrono::milliseconds sinceStart) {
    TransferFigures figures;
    const std::int64_t size = fileSize <= 0 ? 1024 : fileSize;
    figures.done = done;
    // Whole seconds, truncated, and at least 1 so the rate never divides by zero. For a size of
    // 1000, done 500 and 2500 ms: elapsed 2, percent 50, rate 250, eta 2.
    figures.elapsed = std::max<std::int64_t>(1, sinceStart.count() / 1000);
    figures.percent = std::clamp<std::int64_t>(
        roundedQuotient(static_cast<long double>(done) * 100, static_cast<long double>(size)), 0, 100);
    figures.rate = roundedQuotient(static_cast<long double>(done), static_cast<long double>(figures.elapsed));
    // With no measurable rate the divisor becomes 1, so the eta equals the bytes left.
    const std::int64_t divisor = figures.rate <= 0 ? 1 : figures.rate;
    figures.eta = std::max<std::int64_t>(
        0, roundedQuotient(static_cast<long double>(size - done), static_cast<long double>(divisor)));
    return figures;
}

void StatisticsThrottle::startFile(Clock::time_point now) {
    sentAny_ = false;
    lastSent_ = now;
    heldBack_.reset();
}

bool StatisticsThrottle::shouldSend(std::int64_t done, std::int64_t size, Clock::time_point now) {
    // A report passes if it is the first since startFile, or if it completes a file of known size,
    // or if 100 ms have passed since the last one; otherwise its byte count replaces any earlier
    // held-back one.
    if (!sentAny_ || (size > 0 && done >= size) || now - lastSent_ >= kInterval) {
        sentAny_ = true;
        lastSent_ = now;
        heldBack_.reset();
        return true;
    }
    heldBack_ = done;
    return false;
}

std::optional<std::int64_t> StatisticsThrottle::takeHeldBack() {
    return std::exchange(heldBack_, std::nullopt);
}

} // namespace velmora::protocol
