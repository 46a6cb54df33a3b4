#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace velmora::pluvik {

// The figures sent after a progress report of a file.
struct TransferFigures {
    std::int64_t done = 0;
    std::int64_t percent = 0; // 0..100
    std::int64_t elapsed = 0; // whole seconds, at least 1
    std::int64_t rate = 0;    // bytes per second
    std::int64_t eta = 0;     // seconds left, never negative
};

// `fileSize` 0 counts as 1024; quotients round to the nearest integer, halves to even.
TransferFigures computeFigures(std::int64_t fileSize, std::int64_t done,
                               std::chrono::milliseconds sinceStart);

// The statistics of the current file, kept to about ten reports a second: the first report of a
// file always passes, and the last one held back is given out when the file ends.
class FileStatistics {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kInterval{100};

    void start(std::int64_t size, Clock::time_point now);
    // The figures to send now for `done` bytes, or nothing when they are held back.
    std::optional<TransferFigures> progress(std::int64_t done, Clock::time_point now);
    // The figures held back, once, when the file ends.
    std::optional<TransferFigures> finish(Clock::time_point now);

private:
    TransferFigures figures(std::int64_t done, Clock::time_point now) const;

    std::int64_t size_ = 0;
    Clock::time_point started_{};
    Clock::time_point lastSent_{};
    bool sentAny_ = false;
    std::optional<std::int64_t> heldBack_;
};

} // namespace velmora::pluvik
