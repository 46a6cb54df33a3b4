#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace velmora::protocol {

// The figures a client sends after a progress report of a file: WM_STATS_DONE, WM_STATS_PERCENT,
// WM_STATS_ELAPSED, WM_STATS_RATEBS and WM_STATS_ETA.
struct TransferFigures {
    std::int64_t done = 0;
    std::int64_t percent = 0; // 0..100
    std::int64_t elapsed = 0; // whole seconds, at least 1
    std::int64_t rate = 0;    // bytes per second
    std::int64_t eta = 0;     // seconds left, never negative
};

// A `fileSize` of 0 or less counts as 1024; quotients round to the nearest integer, halves to even.
// A file that grew beyond its announced size shows 100 % and no time left.
TransferFigures computeTransferFigures(std::int64_t fileSize, std::int64_t done,
                                       std::chrono::milliseconds sinceStart);

// Keeps the statistics of one file to about ten reports a second: the first report of a file and
// the final one always pass; the last value held back is given out once when the file ends.
class StatisticsThrottle {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kInterval{100};

    void startFile(Clock::time_point now);
    // Whether a report with `done` bytes of a file of `size` bytes goes out now.
    bool shouldSend(std::int64_t done, std::int64_t size, Clock::time_point now);
    // The last value held back, once; called when the file ends.
    std::optional<std::int64_t> takeHeldBack();

private:
    bool sentAny_ = false;
    Clock::time_point lastSent_{};
    std::optional<std::int64_t> heldBack_;
};

} // namespace velmora::protocol
