#include "client/job_messages.hpp"

#include "platform/stop_signals.hpp"
#include "protocol/catalogue.hpp"

#include <exception>
#include <string>
#include <unistd.h>
#include <utility>

namespace velmora::client {

using namespace protocol;

JobMessages::JobMessages(SendValue send) : send_(std::move(send)) {}

void JobMessages::start() {
    if (std::exchange(started_, true))
        return;
    send_(WM_SFTP_AVAILABLE, 1);
    send_(WM_SSH_CLIENT_ACTIVATED, ::getpid());
}

void JobMessages::endJob(bool listing) {
    if (jobEnded_)
        return;
    start();
    jobEnded_ = true;
    send_(listing ? WM_LS_RET_ERR_CNT : WM_RET_ERR_CNT, 0);
}

void JobMessages::endJobForArgumentError() {
    start();
    jobEnded_ = true;
    send_(WM_RET_ERR_CNT, 0);
}

void JobMessages::finish() {
    if (finished_)
        return;
    endJob(false);
    finished_ = true;
    send_(WM_SSH_CLIENT_ACTIVATED, 0);
}

int runJobFrame(JobMessages& messages, const std::function<void(std::string_view)>& reportFatal,
                const std::function<int()>& job) {
    int status = 1;
    try {
        status = job();
    } catch (const std::exception& failure) {
        reportFatal(failure.what());
        status = 1;
    }
    messages.finish();
    return platform::stopRequested() && status == 0 ? 1 : status;
}

} // namespace velmora::client
