#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace velmora::client {

// The messages that open and close a client's job for its window, each sent once whatever path
// the run takes: the opening pair, the job's end (its error-count message) and the client's end.
class JobMessages {
public:
    using SendValue = std::function<void(std::uint32_t id, std::int64_t value)>;

    explicit JobMessages(SendValue send);

    // WM_SFTP_AVAILABLE 1 and WM_SSH_CLIENT_ACTIVATED with our process id.
    void start();
    // The job's end: WM_LS_RET_ERR_CNT after a listing, else WM_RET_ERR_CNT. A window waits for the
    // opening pair before anything else, so it goes out first if it has not.
    void endJob(bool listing);
    // A failed check of the command line: every one sends a job end of its own (the window takes
    // the first as the end of the job).
    void endJobForArgumentError();
    // The client's end, WM_SSH_CLIENT_ACTIVATED 0, after the job's end if that has not gone out.
    void finish();

    bool started() const { return started_; }
    bool jobEnded() const { return jobEnded_; }
    bool finished() const { return finished_; }

private:
    SendValue send_;
    bool started_ = false;
    bool jobEnded_ = false;
    bool finished_ = false;
};

// The frame every client runs its job in. An exception leaving the job is the run's fatal error:
// it is told through `reportFatal` and the run fails. The end messages go out once either way, and
// a run that a stop signal ended fails. Returns the exit status.
int runJobFrame(JobMessages& messages, const std::function<void(std::string_view)>& reportFatal,
                const std::function<int()>& job);

} // namespace velmora::client
