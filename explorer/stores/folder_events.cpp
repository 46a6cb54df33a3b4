/*
 * Shares one non-blocking inotify instance among any number of folder watches and reads it on the
 * owning thread when a QSocketNotifier reports it readable. readPending drains the queue, and
 * dispatch hands each event to the subscriptions whose kernel descriptor and mask match. Several
 * subscriptions can share one kernel watch descriptor, so removeWatch drops the kernel watch only
 * when its last subscription goes. An IN_IGNORED event ends every subscription of its descriptor
 * once its handler has run. When fd_ tests false (no instance), readPending does nothing and
 * addWatch returns -1.
 */
#include "explorer/stores/folder_events.hpp"

#include <QSocketNotifier>
#include <array>
#include <cerrno>
#include <climits>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

namespace velmora::explorer {

FolderEvents::FolderEvents(QObject* parent)
    : QObject(parent), fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    // Without an instance no notifier is made, so nothing ever calls readPending from the event
    // loop.
    if (!fd_)
        return;
    // Parented to this object, so the notifier goes with it; Read fires whenever the kernel has
    // queued events.
    notifier_ = new QSocketNotifier(fd_.get(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &FolderEvents::readPending);
}

FolderEvents::~FolderEvents() = default;

int FolderEvents::addWatch(const std::filesystem::path& folder, std::uint32_t mask, Handler handler) {
    if (!fd_)
        return -1;
    // IN_MASK_ADD keeps what another watch of the same folder asked for.
    const int descriptor = ::inotify_add_watch(fd_.get(), folder.c_str(), mask | IN_MASK_ADD | IN_ONLYDIR);
    // A refused watch consumes no id and leaves the map unchanged.
    if (descriptor < 0)
        return -1;
    // Ids are never reused. The kernel hands back the same descriptor for a folder it already
    // watches, so several subscriptions can hold one descriptor.
    const int id = nextId_++;
    // The mask is kept as the caller asked, without IN_MASK_ADD, so dispatch can drop events that
    // only another subscription's mask added to the shared kernel watch.
    subscriptions_[id] = Subscription{descriptor, mask, std::move(handler)};
    return id;
}

void FolderEvents::removeWatch(int id) {
    const auto found = subscriptions_.find(id);
    if (found == subscriptions_.end())
        return;
    // Copied out because the iterator is invalid once erased.
    const int descriptor = found->second.descriptor;
    subscriptions_.erase(found);
    // While another subscription still uses the descriptor, the kernel watch stays and keeps the
    // combined mask; it is not narrowed.
    for (const auto& [otherId, subscription] : subscriptions_) {
        (void)otherId;
        if (subscription.descriptor == descriptor)
            return;
    }
    ::inotify_rm_watch(fd_.get(), descriptor);
}

void FolderEvents::readPending() {
    if (!fd_)
        return;
    // Room for 64 events that each carry a name of the longest length. The alignment lets the cast
    // below read an inotify_event header at the start of the buffer.
    alignas(inotify_event) std::array<char, 64 * (sizeof(inotify_event) + NAME_MAX + 1)> buffer{};
    for (;;) {
        // The descriptor is non-blocking, so an empty queue makes read return -1 (EAGAIN) and ends
        // the loop; 0 or any error ends it too.
        const ssize_t count = ::read(fd_.get(), buffer.data(), buffer.size());
        if (count <= 0)
            return;
        // Each record is the header followed by len bytes of name, which are zero-padded and
        // terminated. The next record therefore starts sizeof(inotify_event) + len bytes further
        // on.
        for (ssize_t offset = 0; offset < count;) {
            const auto* raw = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
            Event event{raw->mask, raw->len > 0 ? std::string(raw->name) : std::string()};
            dispatch(raw->wd, event);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + raw->len);
        }
    }
}

void FolderEvents::dispatch(int descriptor, const Event& event) {
    // A handler may remove or add watches: collect first, then call those still there.
    // A full queue lost events of any watch: every watch hears of it.
    const bool everyWatch = (event.mask & IN_Q_OVERFLOW) != 0;
    std::vector<int> receivers;
    for (const auto& [id, subscription] : subscriptions_) {
        // A matching descriptor alone is not enough: the event's bits must overlap what this
        // subscription asked for. IN_IGNORED reaches every subscription of the descriptor whatever
        // its mask. An overflow event carries no watch descriptor, which is why everyWatch
        // bypasses the comparison.
        if (everyWatch ||
            (subscription.descriptor == descriptor && (event.mask & (subscription.mask | IN_IGNORED)) != 0))
            receivers.push_back(id);
    }
    for (const int id : receivers) {
        const auto found = subscriptions_.find(id);
        if (found == subscriptions_.end())
            continue;
        // Copied before any erase, because erasing destroys the stored function while it would
        // still be running.
        const Handler handler = found->second.handler;
        // IN_IGNORED means the kernel has already dropped the watch (the folder went, or
        // inotify_rm_watch ran). The subscription is forgotten, and a later removeWatch of its id
        // does nothing.
        if (event.mask & IN_IGNORED)
            subscriptions_.erase(found);
        handler(event);
    }
}

} // namespace velmora::explorer
