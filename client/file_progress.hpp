#pragma once

#include "protocol/transfer_statistics.hpp"

#include <cstdint>
#include <functional>
#include <optional>

namespace velmora::client {

// The statistics of the file being transferred, kept to about ten reports a second: the first and
// the final report of a file always pass, and the last one held back is given out when the file ends.
class FileProgress {
public:
    using Clock = protocol::StatisticsThrottle::Clock;

    void start(std::int64_t size, Clock::time_point now);
    // A size learned only after the file began.
    void setSize(std::int64_t size) { size_ = size; }
    std::int64_t size() const { return size_; }
    // The figures to send now for `done` bytes, or nothing when they are held back.
    std::optional<protocol::TransferFigures> progress(std::int64_t done, Clock::time_point now);
    // The figures held back, once, when the file ends.
    std::optional<protocol::TransferFigures> finish(Clock::time_point now);

private:
    protocol::TransferFigures figures(std::int64_t done, Clock::time_point now) const;

    std::int64_t size_ = 0;
    Clock::time_point started_{};
    protocol::StatisticsThrottle throttle_;
};

// The five statistics messages of the figures (WM_STATS_DONE, WM_STATS_PERCENT, WM_STATS_ELAPSED,
// WM_STATS_RATEBS, WM_STATS_ETA), in this order, through `send`.
void sendTransferFigures(const protocol::TransferFigures& figures,
                         const std::function<void(std::uint32_t id, std::int64_t value)>& send);

} // namespace velmora::client
