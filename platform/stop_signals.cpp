#include "platform/stop_signals.hpp"

#include "core/replace_file.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>

namespace velmora::platform {

namespace {

// Signal handlers reach only objects of static storage; these two are the whole of it.
volatile std::sig_atomic_t stopSignal = 0;
std::atomic<void (*)(int)> stopCallback{nullptr};

extern "C" void onStopSignal(int signal) {
    const int savedErrno = errno;
    stopSignal = signal;
    core::removeTemporariesOnSignal();
    if (auto* callback = stopCallback.load())
        callback(signal);
    errno = savedErrno;
}

} // namespace

void installStopHandlers(void (*onStop)(int signal)) {
    stopCallback.store(onStop);
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

bool stopRequested() {
    return stopSignal != 0;
}

} // namespace velmora::platform
