/*
 * Reports the progress of one file transfer as sets of figures. start stores the size and start
 * time and restarts the throttle for the file. progress returns figures only when the throttle
 * allows one for the done count, and finish returns figures for a count the throttle held back, if
 * any. Both compute from size, done and the milliseconds since start. sendTransferFigures passes
 * one set to a callback as five stats messages in a fixed order.
 */
#include "client/file_progress.hpp"

#include "protocol/catalogue.hpp"

namespace velmora::client {

void FileProgress::start(std::int64_t size, Clock::time_point now) {
    size_ = size;
    started_ = now;
    throttle_.startFile(now);
}

protocol::TransferFigures FileProgress::figures(std::int64_t done, Clock::time_point now) const {
    return protocol::computeTransferFigures(
        size_, done, std::chrono::duration_cast<std::chrono::milliseconds>(now - started_));
}

std::optional<protocol::TransferFigures> FileProgress::progress(std::int64_t done, Clock::time_point now) {
    if (!throttle_.shouldSend(done, size_, now))
        return std::nullopt;
    return figures(done, now);
}

std::optional<protocol::TransferFigures> FileProgress::finish(Clock::time_point now) {
    const auto held = throttle_.takeHeldBack();
    // No held-back count means nothing is left to report, so finish gives nothing rather than
    // repeating the last figures.
    if (!held)
        return std::nullopt;
    return figures(*held, now);
}

void sendTransferFigures(const protocol::TransferFigures& figures,
                         const std::function<void(std::uint32_t id, std::int64_t value)>& send) {
    send(protocol::WM_STATS_DONE, figures.done);
    send(protocol::WM_STATS_PERCENT, figures.percent);
    send(protocol::WM_STATS_ELAPSED, figures.elapsed);
    send(protocol::WM_STATS_RATEBS, figures.rate);
    send(protocol::WM_STATS_ETA, figures.eta);
}

} // namespace velmora::client
