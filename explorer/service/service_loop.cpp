#include "explorer/service/service_loop.hpp"

#include <chrono>

namespace velmora::explorer {

ServiceLoop::ServiceLoop(QObject* parent) : QObject(parent) {
    setUp();
}

ServiceLoop::ServiceLoop(std::filesystem::path windowFolder, QObject* parent)
    : QObject(parent), loop_(std::move(windowFolder)) {
    setUp();
}

ServiceLoop::~ServiceLoop() = default;

void ServiceLoop::setUp() {
    notifier_ = std::make_unique<QSocketNotifier>(loop_.pollFd(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &ServiceLoop::pump);
    reaper_.setInterval(1000);
    connect(&reaper_, &QTimer::timeout, this, &ServiceLoop::reapKept);
}

void ServiceLoop::pump() {
    // A client that got its answer sends its next message at once: waiting a moment for it here
    // saves a round through the event loop per message. The burst is bounded, so the window stays
    // responsive; what comes later wakes the notifier again.
    const auto burstEnds = std::chrono::steady_clock::now() + kLongestBurst;
    while (loop_.pumpOnce(kNextMessageWait) && std::chrono::steady_clock::now() < burstEnds) {
    }
}

void ServiceLoop::keepChild(platform::ChildProcess child) {
    kept_.push_back(std::move(child));
    reaper_.start();
}

void ServiceLoop::reapKept() {
    std::erase_if(kept_, [](platform::ChildProcess& child) { return child.tryWait().has_value(); });
    if (kept_.empty())
        reaper_.stop();
}

} // namespace velmora::explorer
