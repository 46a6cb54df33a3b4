#include "protocol/transfer_statistics.hpp"

#include <gtest/gtest.h>
#include <string>

using namespace velmora::protocol;
using namespace std::chrono_literals;

namespace {

TEST(TransferFigures, RoundedAndBounded) {
    const struct {
        std::int64_t size, done;
        std::chrono::milliseconds since;
        TransferFigures expected;
    } cases[] = {
        {1000, 500, 0ms, {500, 50, 1, 500, 1}},
        {1000, 0, 0ms, {0, 0, 1, 0, 1000}},
        {0, 512, 2500ms, {512, 50, 2, 256, 2}},    // size 0 counts as 1024
        {-1, 0, 10ms, {0, 0, 1, 0, 1024}},         // so does an unknown size
        {200, 1, 1000ms, {1, 0, 1, 1, 199}},       // 0.5 % rounds to even: 0
        {200, 3, 1000ms, {3, 2, 1, 3, 66}},        // 1.5 % rounds to even: 2
        {3, 1, 2500ms, {1, 33, 2, 0, 2}},          // rate 0.5 rounds to 0 and divides by 1
        {1000, 0, 10000ms, {0, 0, 10, 0, 1000}},   // rate 0 divides by 1
        {100, 250, 1000ms, {250, 100, 1, 250, 0}}, // a file that grew: 100 %, nothing left
        {5'000'000'000, 5'000'000'000, 4000ms, {5'000'000'000, 100, 4, 1'250'000'000, 0}},
        {10'000'000'000, 5'000'000'000, 10000ms, {5'000'000'000, 50, 10, 500'000'000, 10}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::to_string(test.size) + "/" + std::to_string(test.done));
        const auto figures = computeTransferFigures(test.size, test.done, test.since);
        EXPECT_EQ(figures.done, test.expected.done);
        EXPECT_EQ(figures.percent, test.expected.percent);
        EXPECT_EQ(figures.elapsed, test.expected.elapsed);
        EXPECT_EQ(figures.rate, test.expected.rate);
        EXPECT_EQ(figures.eta, test.expected.eta);
    }
}

TEST(StatisticsThrottle, FirstAndFinalAlwaysPassTheRestAboutTenASecond) {
    StatisticsThrottle throttle;
    const auto start = StatisticsThrottle::Clock::now();
    throttle.startFile(start);
    EXPECT_TRUE(throttle.shouldSend(10, 1000, start));
    EXPECT_FALSE(throttle.shouldSend(20, 1000, start + 10ms));
    EXPECT_FALSE(throttle.shouldSend(30, 1000, start + 50ms));
    EXPECT_TRUE(throttle.shouldSend(40, 1000, start + 110ms));
    EXPECT_FALSE(throttle.shouldSend(50, 1000, start + 120ms));
    EXPECT_TRUE(throttle.shouldSend(1000, 1000, start + 130ms)); // the final value
    EXPECT_FALSE(throttle.takeHeldBack().has_value());

    // A file of unknown size: the last value held back comes out at its end, once.
    throttle.startFile(start);
    EXPECT_TRUE(throttle.shouldSend(10, 0, start));
    EXPECT_FALSE(throttle.shouldSend(99, 0, start + 1ms));
    EXPECT_EQ(throttle.takeHeldBack(), 99);
    EXPECT_FALSE(throttle.takeHeldBack().has_value());
}

} // namespace
