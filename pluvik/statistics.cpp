/*
 * Keeps the figures of one file transfer: start records its size and start time and resets the
 * throttle, progress passes figures only when the throttle lets them through, and finish hands
 * back, once, the byte count the throttle held back.
 */
#include "pluvik/statistics.hpp"

namespace velmora::pluvik {

void FileStatistics::start(std::int64_t size, Clock::time_point now) {
    size_ = size;
    started_ = now;
    throttle_.startFile(now);
}

TransferFigures FileStatistics::figures(std::int64_t done, Clock::time_point now) const {
    return protocol::computeTransferFigures(
        size_, done, std::chrono::duration_cast<std::chrono::milliseconds>(now - started_));
}

std::optional<TransferFigures> FileStatistics::progress(std::int64_t done, Clock::time_point now) {
    if (!throttle_.shouldSend(done, size_, now))
        return std::nullopt;
    return figures(done, now);
}

std::optional<TransferFigures> FileStatistics::finish(Clock::time_point now) {
    const auto held = throttle_.takeHeldBack();
    if (!held)
        return std::nullopt;
    return figures(*held, now);
}

} // namespace velmora::pluvik
