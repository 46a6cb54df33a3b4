/*
 * Checks JobMessages, which sends a client's status messages through a callback, and runJobFrame,
 * which wraps a whole job. start announces availability and the process id, endJob sends the
 * listing or job error count, and finish sends the activation message with 0. The expected lists
 * show each of these going out at most once, and a later step supplying the messages of the steps
 * a run skipped. The frame also reports an escaped exception as the fatal error.
 */
#include "client/job_messages.hpp"
#include "protocol/catalogue.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace velmora::client {
namespace {

using namespace protocol;
using Sent = std::vector<std::pair<std::uint32_t, std::int64_t>>;

struct Case {
    const char* what;
    std::function<void(JobMessages&)> steps;
    Sent expected;
};

TEST(JobMessages, EachMessageGoesOutOnceInItsOrderWhateverPathTheRunTakes) {
    const std::int64_t pid = ::getpid();
    // A listing ends with WM_LS_RET_ERR_CNT and any other job with WM_RET_ERR_CNT. Both open with
    // the same two start messages and close with the activation message carrying 0.
    const Sent listingEnd{{WM_SFTP_AVAILABLE, 1},
                          {WM_SSH_CLIENT_ACTIVATED, pid},
                          {WM_LS_RET_ERR_CNT, 0},
                          {WM_SSH_CLIENT_ACTIVATED, 0}};
    const Sent jobEnd{{WM_SFTP_AVAILABLE, 1},
                      {WM_SSH_CLIENT_ACTIVATED, pid},
                      {WM_RET_ERR_CNT, 0},
                      {WM_SSH_CLIENT_ACTIVATED, 0}};
    const std::vector<Case> cases{
        {"a listing",
         [](JobMessages& m) {
             m.start();
             m.endJob(true);
             m.finish();
         },
         listingEnd},
        {"every step twice",
         [](JobMessages& m) {
             m.start();
             m.start();
             m.endJob(true);
             // The second endJob, with the other flag, is ignored, so the first call's kind (a
             // listing) stays.
             m.endJob(false);
             m.finish();
             m.finish();
         },
         listingEnd},
        {"a failure before the start", [](JobMessages& m) { m.finish(); }, jobEnd},
        {"a job end without start",
         [](JobMessages& m) {
             // endJob without start still sends the two start messages first, so the order stays
             // start, end, finish.
             m.endJob(false);
             m.finish();
         },
         jobEnd},
        {"two argument errors",
         [](JobMessages& m) {
             // Unlike endJob, each argument error sends its own WM_RET_ERR_CNT, which is why the
             // expected list holds it twice.
             m.endJobForArgumentError();
             m.endJobForArgumentError();
             m.finish();
         },
         Sent{{WM_SFTP_AVAILABLE, 1},
              {WM_SSH_CLIENT_ACTIVATED, pid},
              {WM_RET_ERR_CNT, 0},
              {WM_RET_ERR_CNT, 0},
              {WM_SSH_CLIENT_ACTIVATED, 0}}},
        {"only started", [](JobMessages& m) { m.start(); }, Sent(jobEnd.begin(), jobEnd.begin() + 2)},
    };
    for (const auto& c : cases) {
        Sent sent;
        // Each case gets a new object, so no case sees state or messages another case left behind.
        JobMessages messages([&](std::uint32_t id, std::int64_t value) { sent.emplace_back(id, value); });
        c.steps(messages);
        EXPECT_EQ(sent, c.expected) << c.what;
    }
}

TEST(JobMessages, TheFrameTurnsAnEscapedFailureIntoTheFatalErrorAndEndsTheRunOnce) {
    Sent sent;
    JobMessages messages([&](std::uint32_t id, std::int64_t value) { sent.emplace_back(id, value); });
    std::vector<std::string> fatal;
    // The job starts and then throws. The frame passes the exception text to the fatal callback
    // once, returns 1, and still sends the job end and the final 0, giving four messages.
    const int status = runJobFrame(
        messages, [&](std::string_view text) { fatal.emplace_back(text); },
        [&]() -> int {
            messages.start();
            throw std::runtime_error("Out of memory");
        });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(fatal, std::vector<std::string>{"Out of memory"});
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[2], std::make_pair(WM_RET_ERR_CNT, std::int64_t{0}));
    EXPECT_EQ(sent[3], std::make_pair(WM_SSH_CLIENT_ACTIVATED, std::int64_t{0}));
}

TEST(JobMessages, TheFrameKeepsTheJobsStatusAndEndsAJobThatForgotItsEnd) {
    // Statuses 0, 1 and 3 come back unchanged. A job that never calls start or endJob still leaves
    // the messages finished, with the activation message carrying 0 last.
    for (const int jobStatus : {0, 1, 3}) {
        Sent sent;
        JobMessages messages([&](std::uint32_t id, std::int64_t value) { sent.emplace_back(id, value); });
        bool fatalTold = false;
        const int status = runJobFrame(
            messages, [&](std::string_view) { fatalTold = true; }, [&] { return jobStatus; });
        EXPECT_EQ(status, jobStatus);
        EXPECT_FALSE(fatalTold);
        EXPECT_TRUE(messages.finished());
        EXPECT_EQ(sent.back(), std::make_pair(WM_SSH_CLIENT_ACTIVATED, std::int64_t{0}));
    }
}

} // namespace
} // namespace velmora::client
