/*
 * Checks FileProgress, which decides which progress values of one file are passed on, and
 * sendTransferFigures, which sends the figures in a fixed order. progress returns a report for the
 * first value after start, for a value that comes long enough after the last report, and for the
 * one that reaches the full size. finish hands back a held-back value at most once. start resets
 * all of this for the next file.
 */
#include "client/file_progress.hpp"
#include "protocol/catalogue.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace {

using velmora::client::FileProgress;

TEST(FileProgress, ReportsAreCoalescedButTheFirstAndLastPass) {
    FileProgress statistics;
    const auto start = FileProgress::Clock::now();
    statistics.start(1000, start);
    EXPECT_TRUE(statistics.progress(10, start));
    EXPECT_FALSE(statistics.progress(20, start + std::chrono::milliseconds(10)));
    EXPECT_FALSE(statistics.progress(30, start + std::chrono::milliseconds(20)));
    const auto later = statistics.progress(40, start + std::chrono::milliseconds(130));
    ASSERT_TRUE(later);
    EXPECT_EQ(later->done, 40);
    // This value is only 5 ms after the report at 130 ms, so it is held back. The next call still
    // passes because 1000 of 1000 ends the file.
    EXPECT_FALSE(statistics.progress(50, start + std::chrono::milliseconds(135)));
    const auto last = statistics.progress(1000, start + std::chrono::milliseconds(140));
    ASSERT_TRUE(last) << "the final value passes at once";
    EXPECT_EQ(last->percent, 100);
    EXPECT_FALSE(statistics.finish(start + std::chrono::milliseconds(150))) << "nothing held back";

    // A file of unknown size: the value held back is given out when it ends, once.
    statistics.start(-1, start);
    // This passes although the last report was at 140 ms on the same clock, which shows that start
    // cleared the previous file's timing.
    EXPECT_TRUE(statistics.progress(10, start));
    EXPECT_FALSE(statistics.progress(99, start + std::chrono::milliseconds(1)));
    const auto held = statistics.finish(start + std::chrono::milliseconds(2));
    ASSERT_TRUE(held);
    EXPECT_EQ(held->done, 99);
    EXPECT_FALSE(statistics.finish(start + std::chrono::milliseconds(3))) << "given out once";
}

TEST(FileProgress, TheFiguresGoOutAsTheFiveStatisticsMessagesInOrder) {
    std::vector<std::pair<std::uint32_t, std::int64_t>> sent;
    // The figures fit 40 of 1000 units after 2 s: 4 percent, 40 / 2 = 20 per second, and (1000 -
    // 40) / 20 = 48 s left. Only their order and message ids are checked.
    velmora::client::sendTransferFigures(
        {40, 4, 2, 20, 48}, [&](std::uint32_t id, std::int64_t value) { sent.emplace_back(id, value); });
    using namespace velmora::protocol;
    EXPECT_EQ(sent, (std::vector<std::pair<std::uint32_t, std::int64_t>>{{WM_STATS_DONE, 40},
                                                                         {WM_STATS_PERCENT, 4},
                                                                         {WM_STATS_ELAPSED, 2},
                                                                         {WM_STATS_RATEBS, 20},
                                                                         {WM_STATS_ETA, 48}}));
}

} // namespace
