/*
 * Implements the password store on the libsecret password API, with a schema whose three
 * attributes match the fields of SecretKey. Each keyring call runs on a detached thread through
 * runBounded, which waits at most kKeyringCallLimit and cancels a late call. A timeout becomes
 * nullopt, which each operation turns into false or no secret. Whether the keyring is used is
 * decided once per instance: a session bus must already exist, and the Secret Service must own a
 * name on it or be activatable there. Each operation checks this decision first. desktopKeyring
 * hands out a single function-local instance.
 */
#include "platform/secret_store.hpp"

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <libsecret/secret.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace velmora::platform {
namespace {

constexpr const char* kSecretsService = "org.freedesktop.secrets";

const SecretSchema* passwordSchema() {
    // Built once on first use. Value-initialising `made` leaves the unused attribute slots empty,
    // which ends the attribute list. The three names here must match the ones passed to store,
    // lookup and clear.
    static const SecretSchema schema = [] {
        SecretSchema made{};
        made.name = "org.velmora.Password";
        made.flags = SECRET_SCHEMA_NONE;
        made.attributes[0] = {"kind", SECRET_SCHEMA_ATTRIBUTE_STRING};
        made.attributes[1] = {"branch", SECRET_SCHEMA_ATTRIBUTE_STRING};
        made.attributes[2] = {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return made;
    }();
    return &schema;
}

// Runs `work` on a thread of its own and waits for it at most kKeyringCallLimit. A late call is
// cancelled and left to end on its own: some GLib calls (the greeting of a new bus connection) do
// not heed their cancellable, and none may hold the program.
template <typename Result> std::optional<Result> runBounded(std::function<Result(GCancellable*)> work) {
    // The waiter and the worker share this state through a shared_ptr. The worker may outlive a
    // timed-out wait, so its mutex, result slot and cancellable must stay valid until whichever
    // side drops the state last. The destructor then releases the cancellable.
    struct State {
        std::mutex mutex;
        std::condition_variable finished;
        std::optional<Result> result;
        GCancellable* cancellable = g_cancellable_new();
        ~State() { g_object_unref(cancellable); }
    };
    auto state = std::make_shared<State>();
    std::thread([state, work = std::move(work)] {
        // The work runs without the lock held; only the handoff of the result is locked.
        Result result = work(state->cancellable);
        std::lock_guard lock(state->mutex);
        state->result = std::move(result);
        state->finished.notify_all();
    }).detach();
    std::unique_lock lock(state->mutex);
    // The predicate covers spurious wakeups and a result that arrives before the wait starts. On
    // timeout the call is only cancelled, never joined.
    if (!state->finished.wait_for(lock, kKeyringCallLimit, [&] { return state->result.has_value(); })) {
        g_cancellable_cancel(state->cancellable);
        return std::nullopt;
    }
    return std::move(state->result);
}

// Frees a GError when the call that filled it is done.
struct ErrorSlot {
    GError* error = nullptr;
    ~ErrorSlot() {
        if (error != nullptr)
            g_error_free(error);
    }
};

// A session bus that is already there: its address in the environment (not an autolaunch one),
// or the usual socket in the runtime folder. Nothing here may start a bus.
bool sessionBusPresent() {
    // A non-empty address counts unless it is an autolaunch one, since autolaunch would start a
    // bus. Otherwise XDG_RUNTIME_DIR must be an absolute path holding a socket named "bus". The
    // error_code keeps is_socket from throwing.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0')
        return std::string_view(address).rfind("autolaunch:", 0) != 0;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime != '/')
        return false;
    std::error_code error;
    return std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", error);
}

bool busAnswers(GDBusConnection* bus, const char* method, GVariant* parameters, const GVariantType* replyType,
                GCancellable* cancellable, GVariant*& reply) {
    // NO_AUTO_START keeps this query from starting anything itself, and the bus timeout uses the
    // same limit in milliseconds. A null reply covers errors, timeouts and cancellation. When this
    // returns true, the caller must unref the reply.
    ErrorSlot slot;
    reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, parameters,
        replyType, G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(kKeyringCallLimit.count()), cancellable,
        &slot.error);
    return reply != nullptr;
}

// Whether the Secret Service has an owner on the bus or can be started there.
bool secretsServiceOnBus(GCancellable* cancellable) {
    // The inner block frees any connection error right away; a null bus simply means "not found".
    GDBusConnection* bus = nullptr;
    {
        ErrorSlot slot;
        bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, &slot.error);
    }
    if (bus == nullptr)
        return false;
    bool found = false;
    GVariant* reply = nullptr;
    // First asks whether the name has an owner now. Only if not does it ask whether the bus could
    // activate it, and it stops scanning the names at the first match.
    if (busAnswers(bus, "NameHasOwner", g_variant_new("(s)", kSecretsService), G_VARIANT_TYPE("(b)"),
                   cancellable, reply)) {
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
        found = owned != FALSE;
    }
    if (!found &&
        busAnswers(bus, "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), cancellable, reply)) {
        GVariantIter* names = nullptr;
        const gchar* name = nullptr;
        g_variant_get(reply, "(as)", &names);
        while (!found && g_variant_iter_loop(names, "&s", &name))
            found = std::string_view(name) == kSecretsService;
        g_variant_iter_free(names);
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return found;
}

class DesktopKeyring final : public SecretStore {
public:
    // call_once makes concurrent first calls wait for one decision. A timed-out check counts as
    // unavailable. The answer is kept for the life of the instance, even if a keyring appears
    // later.
    bool available() override {
        std::call_once(decided_, [this] {
            available_ = sessionBusPresent() && runBounded<bool>(secretsServiceOnBus).value_or(false);
        });
        return available_;
    }

    // Key, label and secret are captured as copies because the worker thread may outlive this
    // call. A NUL byte would cut the secret short at c_str(), which is why such a secret is
    // refused.
    bool store(const SecretKey& key, std::string_view label, std::string_view secret) override {
        // The keyring keeps texts; a password with a NUL byte stays with the registry.
        if (!available() || secret.find('\0') != std::string_view::npos)
            return false;
        return runBounded<bool>([key, labelText = std::string(label),
                                 secretText = std::string(secret)](GCancellable* cancellable) {
                   ErrorSlot slot;
                   return secret_password_store_sync(
                              passwordSchema(), SECRET_COLLECTION_DEFAULT, labelText.c_str(),
                              secretText.c_str(), cancellable, &slot.error, "kind", key.kind.c_str(),
                              "branch", key.branch.c_str(), "entry", key.entry.c_str(), nullptr) != FALSE;
               })
            .value_or(false);
    }

    std::optional<std::string> lookup(const SecretKey& key) override {
        if (!available())
            return std::nullopt;
        using Found = std::optional<std::string>;
        // The found text is copied and then freed through libsecret. A missing item, an error and
        // a timeout all come back as nullopt and cannot be told apart. value_or flattens the
        // nested optional.
        return runBounded<Found>([key](GCancellable* cancellable) -> Found {
                   ErrorSlot slot;
                   gchar* found = secret_password_lookup_sync(
                       passwordSchema(), cancellable, &slot.error, "kind", key.kind.c_str(), "branch",
                       key.branch.c_str(), "entry", key.entry.c_str(), nullptr);
                   if (found == nullptr)
                       return std::nullopt;
                   std::string secret(found);
                   secret_password_free(found); // wipes it
                   return secret;
               })
            .value_or(std::nullopt);
    }

    // An unavailable keyring holds no item, so true is returned, as NoKeyring does. When the
    // keyring is available, success means no error was set, which includes the case where there
    // was no item to clear.
    bool clear(const SecretKey& key) override {
        if (!available())
            return true;
        return runBounded<bool>([key](GCancellable* cancellable) {
                   ErrorSlot slot;
                   secret_password_clear_sync(passwordSchema(), cancellable, &slot.error, "kind",
                                              key.kind.c_str(), "branch", key.branch.c_str(), "entry",
                                              key.entry.c_str(), nullptr);
                   return slot.error == nullptr;
               })
            .value_or(false);
    }

private:
    std::once_flag decided_;
    bool available_ = false;
};

} // namespace

// Every caller gets the same instance, so the availability decision is shared across the process.
SecretStore& desktopKeyring() {
    static DesktopKeyring keyring;
    return keyring;
}

} // namespace velmora::platform
