#pragma once
// Peers on the session bus that are known by the program file they run: a
// name is trusted only while its owner is the expected program, and a call
// is answered only when its sender is. Any program of the session can own a
// name or call a method; the program file behind it is what tells them apart.
#include <gio/gio.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace platform {

// True when process `pid` runs the file `program` (the same file on disk, not
// a file of the same name). False for a process that is gone or not ours to see.
bool ProcessRunsProgram(long pid, const std::filesystem::path& program);

// Owns `name` on the session bus for as long as it lives; without a session
// bus it owns nothing.
class OwnedBusName {
public:
    explicit OwnedBusName(const std::string& name);
    ~OwnedBusName();
    OwnedBusName(const OwnedBusName&) = delete;
    OwnedBusName& operator=(const OwnedBusName&) = delete;

private:
    guint id_ = 0;
};

// Watches `name` on the session bus and tells whether its owner runs `program`.
class VerifiedNameWatch {
public:
    VerifiedNameWatch(const std::string& name, std::filesystem::path program);
    ~VerifiedNameWatch();
    VerifiedNameWatch(const VerifiedNameWatch&) = delete;
    VerifiedNameWatch& operator=(const VerifiedNameWatch&) = delete;

    // The owner's process while the owner runs the program; none otherwise.
    std::optional<long> OwnerProcess() const { return ownerProcess_; }
    // The owner's connection while it is verified; empty otherwise.
    const std::string& OwnerConnection() const { return ownerConnection_; }
    // After every change of OwnerProcess.
    std::function<void()> OnChange;

private:
    static void Appeared(GDBusConnection* connection, const gchar* name, const gchar* owner, gpointer self);
    static void Vanished(GDBusConnection* connection, const gchar* name, gpointer self);
    void Set(std::optional<long> pid, const std::string& connection);

    std::filesystem::path program_;
    guint watch_ = 0;
    GCancellable* pending_ = nullptr;
    std::optional<long> ownerProcess_;
    std::string ownerConnection_;
};

// A method without arguments at `objectPath` on the session bus that only a
// sender running `program` may call; others get an access error.
class VerifiedMethod {
public:
    VerifiedMethod(const std::string& objectPath, const std::string& interface, const std::string& method,
                   std::filesystem::path program);
    ~VerifiedMethod();
    VerifiedMethod(const VerifiedMethod&) = delete;
    VerifiedMethod& operator=(const VerifiedMethod&) = delete;

    // A sender known to run the program already (the watch's verified owner):
    // its calls need no further look-up.
    std::function<std::string()> KnownSender;
    // After a verified call, once it has been answered.
    std::function<void()> OnCall;

private:
    struct Call;
    static void MethodCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                           GVariant*, GDBusMethodInvocation* invocation, gpointer self);
    void Answer(GDBusMethodInvocation* invocation, bool allowed);

    std::filesystem::path program_;
    std::string method_;
    GDBusConnection* connection_ = nullptr;
    guint registration_ = 0;
    GDBusNodeInfo* node_ = nullptr;
    GCancellable* pending_ = nullptr;
};

// The outcome of calling a method on a named peer of the session bus.
enum class BusCallResult { Answered, NoOwner, Refused, Failed };
// Calls a method without arguments and hands its outcome to `done` on the
// main loop, at most `timeoutMs` later. `done` is not called once
// `cancellable` is cancelled.
void CallBusMethod(const std::string& name, const std::string& objectPath, const std::string& interface,
                   const std::string& method, int timeoutMs, GCancellable* cancellable,
                   std::function<void(BusCallResult)> done);

}  // namespace platform
