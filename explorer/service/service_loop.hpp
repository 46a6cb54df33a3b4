#pragma once

#include "platform/endpoint.hpp"
#include "platform/process.hpp"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <memory>
#include <vector>

namespace velmora::explorer {

// The explorer's one message loop: every job service has its endpoint on it, and the Qt event
// loop runs it whenever a message arrives. It also keeps the clients of services that went while
// their client ran on, and reaps them when they end.
class ServiceLoop : public QObject {
    Q_OBJECT
public:
    explicit ServiceLoop(QObject* parent = nullptr);
    explicit ServiceLoop(std::filesystem::path windowFolder, QObject* parent = nullptr);
    ~ServiceLoop() override;

    platform::MessageLoop& loop() { return loop_; }

    // Takes a child whose service has gone; it runs on and is reaped when it ends.
    void keepChild(platform::ChildProcess child);
    std::size_t keptChildren() const { return kept_.size(); }

    static constexpr std::chrono::milliseconds kNextMessageWait{1};
    static constexpr std::chrono::milliseconds kLongestBurst{20};

private:
    void setUp();
    void pump();
    void reapKept();

    platform::MessageLoop loop_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::vector<platform::ChildProcess> kept_;
    QTimer reaper_;
};

} // namespace velmora::explorer
