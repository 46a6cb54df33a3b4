/*
 * Runs a single-threaded poll() loop that dispatches descriptor events, timers and posted
 * callbacks, and lets other threads hand in work through a queue that wakes the loop with an
 * eventfd. Each pumpOnce() first runs the posted callbacks and due timers, then polls the wake
 * descriptor together with every watched descriptor for no longer than the next timer allows.
 * Watches and timers are kept in maps keyed by ids from one shared counter. Handlers are held by
 * shared_ptr, so a handler that removes its own watch or timer keeps running until it returns.
 */
#include "ftp/engine/reactor.hpp"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace velmora::ftp {

// Non-blocking, so the read in take() returns at once even when the counter is already zero.
CrossThreadQueue::CrossThreadQueue() : wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

void CrossThreadQueue::post(std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(callback));
    // eventfd adds the written 8-byte value to its counter, which keeps the descriptor readable
    // until take() reads it back.
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_.get(), &one, sizeof one);
}

std::vector<std::function<void()>> CrossThreadQueue::take() {
    std::uint64_t count = 0;
    // The read resets the counter. A post that lands between this read and the lock is still in
    // pending_ and is taken now, and its write leaves the descriptor readable, so at worst a later
    // pass finds an empty queue.
    [[maybe_unused]] auto got = ::read(wake_.get(), &count, sizeof count);
    std::lock_guard lock(mutex_);
    return std::exchange(pending_, {});
}

Reactor::Reactor() : crossThread_(std::make_shared<CrossThreadQueue>()) {}

// Ids start at 1 and come from one counter, so 0 never names a watch or a timer.
Reactor::Id Reactor::watch(int fd, short events, FdHandler handler) {
    const Id id = nextId_++;
    watches_[id] = Watch{fd, events, std::make_shared<FdHandler>(std::move(handler))};
    return id;
}

// An id that was already removed is ignored.
void Reactor::setEvents(Id watch, short events) {
    if (auto found = watches_.find(watch); found != watches_.end())
        found->second.events = events;
}

void Reactor::unwatch(Id watch) {
    watches_.erase(watch);
}

Reactor::Id Reactor::startTimer(std::chrono::milliseconds delay, std::function<void()> callback,
                                bool repeating) {
    const Id id = nextId_++;
    // The delay is also stored as the period, but only a repeating timer uses it.
    timers_[id] = Timer{Clock::now() + delay, delay, repeating,
                        std::make_shared<std::function<void()>>(std::move(callback))};
    return id;
}

void Reactor::stopTimer(Id timer) {
    timers_.erase(timer);
}

void Reactor::post(std::function<void()> callback) {
    posted_.push_back(std::move(callback));
}

bool Reactor::runPosted() {
    // Only what was posted before this pass runs now; callbacks posted meanwhile wait for the next pass.
    std::size_t count = posted_.size();
    const bool ranAny = count > 0;
    // A callback that pumps again (nested) can drain the queue itself, which is why emptiness is
    // checked as well as the count.
    while (count-- > 0 && !posted_.empty()) {
        auto callback = std::move(posted_.front());
        posted_.pop_front();
        callback();
    }
    return ranAny;
}

// Due ids are collected first, so callbacks can start or stop timers without disturbing the map
// walk.
bool Reactor::runDueTimers() {
    const auto now = Clock::now();
    std::vector<Id> due;
    for (const auto& [id, timer] : timers_)
        if (timer.due <= now)
            due.push_back(id);
    for (Id id : due) {
        auto found = timers_.find(id);
        if (found == timers_.end())
            continue; // stopped by an earlier callback of this pass
        // The copied shared_ptr keeps the callback alive even if it stops its own timer.
        auto callback = found->second.callback;
        // A repeating timer is rescheduled from now, not from its old due time, so a late pass
        // runs it once rather than catching up.
        if (found->second.repeating)
            found->second.due = now + found->second.period;
        else
            timers_.erase(found);
        (*callback)();
    }
    return !due.empty();
}

Clock::time_point Reactor::nextTimerDue() const {
    auto next = Clock::time_point::max();
    for (const auto& [id, timer] : timers_)
        next = std::min(next, timer.due);
    return next;
}

void Reactor::pumpOnce(std::chrono::milliseconds maxWait) {
    bool didWork = runPosted();
    didWork = runDueTimers() || didWork;

    std::vector<pollfd> fds;
    std::vector<Id> ids;
    fds.push_back({crossThread_->wakeFd(), POLLIN, 0});
    ids.push_back(0);
    for (const auto& [id, watch] : watches_) {
        fds.push_back({watch.fd, watch.events, 0});
        ids.push_back(id);
    }

    // When work was done or a callback is still queued, poll only peeks (0 ms) so that the queue
    // is served without delay.
    auto wait = didWork || !posted_.empty() ? std::chrono::milliseconds(0) : maxWait;
    if (const auto next = nextTimerDue(); next != Clock::time_point::max()) {
        // Rounded up so that poll does not wake a fraction of a millisecond early and spin (2.3 ms
        // left waits 3 ms); an overdue timer clamps to 0.
        const auto untilNext = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
        wait = std::clamp(untilNext, std::chrono::milliseconds(0), wait);
    }
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
    // A timeout or a poll error, EINTR included, ends the pass; the caller pumps again.
    if (ready <= 0)
        return;

    // Slot 0 always holds the wake descriptor under id 0, which no watch uses.
    if (fds[0].revents & POLLIN)
        for (auto& callback : crossThread_->take())
            callback();
    for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0)
            continue;
        auto found = watches_.find(ids[i]);
        if (found == watches_.end() || found->second.fd != fds[i].fd)
            continue; // removed by an earlier handler of this pass
        // The handler is copied, so it survives being unwatched by itself.
        auto handler = found->second.handler;
        (*handler)(fds[i].revents);
    }
}

} // namespace velmora::ftp
