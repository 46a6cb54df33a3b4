#pragma once

#include "platform/unique_fd.hpp"

#include <QObject>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

class QSocketNotifier;

namespace velmora::explorer {

// One inotify instance read on the thread that owns it (the user-interface thread), shared by every
// folder watch made through it: the per-user limit on instances (128 by default) would otherwise
// cap the number of watched folders.
class FolderEvents : public QObject {
    Q_OBJECT
public:
    struct Event {
        std::uint32_t mask = 0;
        std::string name; // the entry inside the watched folder, empty for the folder itself
    };
    using Handler = std::function<void(const Event&)>;

    explicit FolderEvents(QObject* parent = nullptr);
    ~FolderEvents() override;

    // The id of a watch on `folder` for the events of `mask`, or -1 when the kernel refuses one
    // (a missing folder, the per-user limit on watches); the caller then polls.
    int addWatch(const std::filesystem::path& folder, std::uint32_t mask, Handler handler);
    void removeWatch(int id);
    // Reads every event already queued and hands it to its watches.
    void readPending();

private:
    struct Subscription {
        int descriptor = -1;
        std::uint32_t mask = 0;
        Handler handler;
    };

    void dispatch(int descriptor, const Event& event);

    platform::UniqueFd fd_;
    QSocketNotifier* notifier_ = nullptr;
    // Two watches of one folder share the kernel's watch descriptor; each keeps its own mask.
    std::map<int, Subscription> subscriptions_;
    int nextId_ = 1;
};

} // namespace velmora::explorer
