#pragma once

#include "platform/unique_fd.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace velmora::ftp {

using Clock = std::chrono::steady_clock;

// Hands callbacks from other threads to the reactor's thread. It outlives the reactor while a thread holds
// it, so a late sender never touches freed memory; what it posts after the reactor is gone is dropped.
class CrossThreadQueue {
public:
    CrossThreadQueue();
    void post(std::function<void()> callback);
    int wakeFd() const { return wake_.get(); }
    std::vector<std::function<void()>> take();

private:
    std::mutex mutex_;
    std::vector<std::function<void()>> pending_;
    platform::UniqueFd wake_;
};

// A small poll() loop: descriptors watched for reading or writing, one-shot and repeating timers, callbacks
// posted to run after the current handler. Everything runs on the thread that calls pumpOnce(); handlers may
// pump again (nested) and may add or remove watches and timers at any time.
class Reactor {
public:
    using Id = std::uint64_t;
    using FdHandler = std::function<void(short revents)>;

    Reactor();
    Reactor(const Reactor&) = delete;
    Reactor& operator=(const Reactor&) = delete;

    Id watch(int fd, short events, FdHandler handler);
    void setEvents(Id watch, short events);
    void unwatch(Id watch);

    Id startTimer(std::chrono::milliseconds delay, std::function<void()> callback, bool repeating = false);
    void stopTimer(Id timer);

    void post(std::function<void()> callback);
    std::shared_ptr<CrossThreadQueue> crossThreadQueue() const { return crossThread_; }

    // Runs what is due, waiting at most maxWait for something to happen.
    void pumpOnce(std::chrono::milliseconds maxWait);

private:
    struct Watch {
        int fd;
        short events;
        std::shared_ptr<FdHandler> handler;
    };
    struct Timer {
        Clock::time_point due;
        std::chrono::milliseconds period;
        bool repeating;
        std::shared_ptr<std::function<void()>> callback;
    };

    bool runPosted();
    bool runDueTimers();
    Clock::time_point nextTimerDue() const;

    Id nextId_ = 1;
    std::map<Id, Watch> watches_;
    std::map<Id, Timer> timers_;
    std::deque<std::function<void()>> posted_;
    std::shared_ptr<CrossThreadQueue> crossThread_;
};

} // namespace velmora::ftp
