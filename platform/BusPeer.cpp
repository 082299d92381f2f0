/*
 * Ties session-bus names and callers to a program file on disk. Each check asks the bus daemon for
 * a connection's process id with GetConnectionUnixProcessID, then compares that process's /proc
 * executable with the expected file by device and inode. VerifiedNameWatch verifies the owner
 * again each time the name appears and clears it when the name vanishes. VerifiedMethod registers
 * a one-method object and answers a call only after verifying its sender, except for the sender
 * that KnownSender returns. CallBusMethod makes an outgoing call and sorts the reply or error into
 * a BusCallResult. Pending look-ups share a GCancellable that is cancelled once a newer look-up, a
 * vanish or destruction makes them stale.
 */
#include "platform/BusPeer.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <utility>

namespace platform {
namespace {

constexpr const char* kBus = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr int kLookUpTimeoutMs = 5000;

// A cancelled call finishes with G_IO_ERROR_CANCELLED, and this check tells that case apart from a
// real failure.
bool Cancelled(const GError* error) { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

// Cancels the earlier look-up before a new one begins, so only the look-up started last is meant
// to report.
void Renew(GCancellable*& cancellable) {
    if (cancellable) {
        g_cancellable_cancel(cancellable);
        g_object_unref(cancellable);
    }
    cancellable = g_cancellable_new();
}

// Leaves the pointer null, so a second Drop, for example Vanished followed by the destructor, does
// nothing.
void Drop(GCancellable*& cancellable) {
    if (!cancellable) return;
    g_cancellable_cancel(cancellable);
    g_object_unref(cancellable);
    cancellable = nullptr;
}

// Asks the bus for the process behind `connectionName`; `done` gets it, or
// none when the bus does not know it. Not called once `cancellable` is cancelled.
void LookUpProcess(GDBusConnection* connection, const std::string& connectionName, GCancellable* cancellable,
                   std::function<void(std::optional<long>)> done) {
    // The C callback can carry only a pointer, so `done` moves to the heap, and the completion
    // takes ownership of it.
    auto* callback = new std::function<void(std::optional<long>)>(std::move(done));
    g_dbus_connection_call(
        connection, kBus, kBusPath, kBus, "GetConnectionUnixProcessID", g_variant_new("(s)", connectionName.c_str()),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kLookUpTimeoutMs, cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Owned from here on, so the function is freed on the cancelled early return as well.
            std::unique_ptr<std::function<void(std::optional<long>)>> answer(
                static_cast<std::function<void(std::optional<long>)>*>(data));
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            // A cancelled look-up returns without calling done, because the object that started it
            // may be in teardown.
            if (Cancelled(error)) {
                g_error_free(error);
                return;
            }
            std::optional<long> pid;
            // Any other failure leaves reply null, so done receives std::nullopt; a look-up that
            // times out after kLookUpTimeoutMs, for example, reports no process.
            if (reply) {
                guint32 value = 0;
                g_variant_get(reply, "(u)", &value);
                pid = static_cast<long>(value);
                g_variant_unref(reply);
            }
            if (error) g_error_free(error);
            (*answer)(pid);
        },
        callback);
}

}  // namespace

bool ProcessRunsProgram(long pid, const std::filesystem::path& program) {
    // Rejects zero and negative ids before a /proc path is built, and rejects an empty program so
    // that it matches nothing.
    if (pid <= 0 || program.empty()) return false;
    // The same file: device and inode of what the process runs and of the program.
    struct stat running {}, expected {};
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    if (::stat(exe.c_str(), &running) != 0 || ::stat(program.c_str(), &expected) != 0) return false;
    // S_ISREG keeps a folder or device given as the program from matching.
    return S_ISREG(expected.st_mode) && running.st_dev == expected.st_dev && running.st_ino == expected.st_ino;
}

// ---- OwnedBusName ----------------------------------------------------------------

OwnedBusName::OwnedBusName(const std::string& name)
    : id_(g_bus_own_name(G_BUS_TYPE_SESSION, name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr,
                         nullptr, nullptr)) {}

OwnedBusName::~OwnedBusName() {
    // id_ stays 0 when no name was owned, and g_bus_own_name never returns 0.
    if (id_) g_bus_unown_name(id_);
}

// ---- VerifiedNameWatch -----------------------------------------------------------

VerifiedNameWatch::VerifiedNameWatch(const std::string& name, std::filesystem::path program)
    : program_(std::move(program)) {
    // Passes this as the callback data, so the object must stay at this address until the
    // destructor unwatches the name.
    watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, name.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE, &Appeared, &Vanished,
                              this, nullptr);
}

VerifiedNameWatch::~VerifiedNameWatch() {
    // Cleared first, so that Set, if it is reached during teardown, calls no outside handler.
    OnChange = nullptr;
    if (watch_) g_bus_unwatch_name(watch_);
    // Cancels a look-up still in flight, whose callback captures this.
    Drop(pending_);
}

void VerifiedNameWatch::Appeared(GDBusConnection* connection, const gchar*, const gchar* owner, gpointer data) {
    auto* self = static_cast<VerifiedNameWatch*>(data);
    // Each appearance starts a fresh look-up, and the previously verified owner stays in place
    // until that look-up answers.
    Renew(self->pending_);
    const std::string ownerName = owner;
    // ownerName is copied into the lambda because owner is a C string passed to this call only. An
    // owner that does not run the program clears ownership, just as a vanished name does.
    LookUpProcess(connection, ownerName, self->pending_, [self, ownerName](std::optional<long> pid) {
        if (pid && ProcessRunsProgram(*pid, self->program_)) self->Set(pid, ownerName);
        else self->Set(std::nullopt, "");
    });
}

void VerifiedNameWatch::Vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<VerifiedNameWatch*>(data);
    // Cancelling first keeps a late look-up for the vanished owner from setting it back.
    Drop(self->pending_);
    self->Set(std::nullopt, "");
}

void VerifiedNameWatch::Set(std::optional<long> pid, const std::string& connection) {
    // Only the process id decides whether OnChange fires; a new connection name with the same pid
    // updates ownerConnection_ silently.
    const bool changed = pid != ownerProcess_;
    ownerProcess_ = pid;
    ownerConnection_ = connection;
    if (changed && OnChange) OnChange();
}

// ---- VerifiedMethod --------------------------------------------------------------

VerifiedMethod::VerifiedMethod(const std::string& objectPath, const std::string& interface, const std::string& method,
                               std::filesystem::path program)
    : program_(std::move(program)), method_(method) {
    GError* error = nullptr;
    connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    // Without a bus, nothing is registered and pending_ stays null.
    if (!connection_) {
        std::fprintf(stderr, "Kelvane: no session bus (%s); update notices are not received\n", error->message);
        g_error_free(error);
        return;
    }
    // Declares one interface with one method that takes no arguments, which is why interfaces[0]
    // is used below.
    const std::string xml = "<node><interface name='" + interface + "'><method name='" + method +
                            "'/></interface></node>";
    node_ = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
    // Static because the vtable must outlive the registration. Only method calls are handled, with
    // no property handlers.
    static const GDBusInterfaceVTable vtable = {&MethodCall, nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(connection_, objectPath.c_str(), node_->interfaces[0], &vtable,
                                                      this, nullptr, &error);
    if (!registration_) {
        std::fprintf(stderr, "Kelvane: %s; update notices are not received\n", error->message);
        g_error_free(error);
    }
    // One cancellable serves every look-up of this object, and it is cancelled only in the
    // destructor.
    pending_ = g_cancellable_new();
}

VerifiedMethod::~VerifiedMethod() {
    // Handlers and look-ups are cleared before the registration, node and connection they rely on
    // are released.
    OnCall = nullptr;
    Drop(pending_);
    if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
    if (node_) g_dbus_node_info_unref(node_);
    if (connection_) g_object_unref(connection_);
}

void VerifiedMethod::MethodCall(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                                const gchar* method, GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<VerifiedMethod*>(data);
    // A call without a sender, or to another method name, is refused at once.
    if (!sender || self->method_ != method) return self->Answer(invocation, false);
    // Matching the connection name lets calls from the watch's verified owner be answered without
    // another bus round trip.
    if (self->KnownSender && self->KnownSender() == sender) return self->Answer(invocation, true);
    // A look-up that fails or times out gives no pid, and the call is refused with access denied.
    LookUpProcess(connection, sender, self->pending_, [self, invocation](std::optional<long> pid) {
        self->Answer(invocation, pid && ProcessRunsProgram(*pid, self->program_));
    });
}

void VerifiedMethod::Answer(GDBusMethodInvocation* invocation, bool allowed) {
    if (!allowed) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                   "Only the updater beside this program may call this");
        return;
    }
    // The reply goes out before OnCall runs, so the caller does not wait on whatever OnCall does.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (OnCall) OnCall();
}

// ---- calls to a named peer ------------------------------------------------------

namespace {

BusCallResult ResultOf(GVariant* reply, const GError* error) {
    // A reply counts as Answered. A local error, such as a timeout, counts as Failed. Remote D-Bus
    // errors are sorted by name: an unknown service or a name without owner is NoOwner, access
    // denied is Refused, and anything else is Failed.
    if (reply) return BusCallResult::Answered;
    if (!g_dbus_error_is_remote_error(error)) return BusCallResult::Failed;
    gchar* remote = g_dbus_error_get_remote_error(error);
    const std::string kind = remote ? remote : "";
    g_free(remote);
    if (kind == "org.freedesktop.DBus.Error.ServiceUnknown" || kind == "org.freedesktop.DBus.Error.NameHasNoOwner")
        return BusCallResult::NoOwner;
    if (kind == "org.freedesktop.DBus.Error.AccessDenied") return BusCallResult::Refused;
    return BusCallResult::Failed;
}

// What a call's completion needs: the cancellable is looked at again there, as
// an answer that came just before the cancel is still delivered by GIO.
struct PendingCall {
    // A reference of its own, taken in CallBusMethod, so the cancelled state can still be read
    // after the caller drops its cancellable.
    GCancellable* cancellable;
    std::function<void(BusCallResult)> done;
    ~PendingCall() {
        if (cancellable) g_object_unref(cancellable);
    }
};

}  // namespace

void CallBusMethod(const std::string& name, const std::string& objectPath, const std::string& interface,
                   const std::string& method, int timeoutMs, GCancellable* cancellable,
                   std::function<void(BusCallResult)> done) {
    auto* pending = new PendingCall{cancellable ? G_CANCELLABLE(g_object_ref(cancellable)) : nullptr, std::move(done)};
    GError* busError = nullptr;
    // The program's shared connection, open already when it owns a name.
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &busError);
    if (!connection) {
        g_error_free(busError);
        // No bus, so nobody to tell; still answered through the main loop, as a call is.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* call = static_cast<PendingCall*>(data);
                // Checked when the idle source runs, so a cancel between this call and the
                // dispatch still suppresses done.
                if (!call->cancellable || !g_cancellable_is_cancelled(call->cancellable)) call->done(BusCallResult::NoOwner);
                return G_SOURCE_REMOVE;
            },
            pending, [](gpointer data) { delete static_cast<PendingCall*>(data); });
        return;
    }
    // NO_AUTO_START means the bus reports a peer that is not running as an error, which ResultOf
    // maps to NoOwner, rather than starting the peer.
    g_dbus_connection_call(
        connection, name.c_str(), objectPath.c_str(), interface.c_str(), method.c_str(), nullptr, nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, timeoutMs, cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            const BusCallResult outcome = ResultOf(reply, error);
            if (reply) g_variant_unref(reply);
            // Checks both the error and the cancellable, because a reply that arrived just before
            // the cancel comes back without an error yet must not reach done.
            const bool cancelled = Cancelled(error) || (call->cancellable && g_cancellable_is_cancelled(call->cancellable));
            if (error) g_error_free(error);
            if (!cancelled) call->done(outcome);
        },
        pending);
    g_object_unref(connection);
}

}  // namespace platform
