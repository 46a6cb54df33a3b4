#pragma once

#include "protocol/transfer_statistics.hpp"

#include <cstdint>
#include <optional>

namespace velmora::pluvik {

using protocol::TransferFigures;

// The statistics of the current file, kept to about ten reports a second: the first and the final
// report of a file always pass, and the last one held back is given out when the file ends.
class FileStatistics {
public:
    using Clock = protocol::StatisticsThrottle::Clock;

    void start(std::int64_t size, Clock::time_point now);
    // The figures to send now for `done` bytes, or nothing when they are held back.
    std::optional<TransferFigures> progress(std::int64_t done, Clock::time_point now);
    // The figures held back, once, when the file ends.
    std::optional<TransferFigures> finish(Clock::time_point now);

private:
    TransferFigures figures(std::int64_t done, Clock::time_point now) const;

    std::int64_t size_ = 0;
    Clock::time_point started_{};
    protocol::StatisticsThrottle throttle_;
};

} // namespace velmora::pluvik
