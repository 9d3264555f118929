// Session lock, unlock and switch from systemd-logind on the system bus: the user's
// session emits Lock and Unlock, and its Active property turns false when the seat
// switches to another session (a disconnect) and true when it comes back (a connect).
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include "Receivers.h"
#include "VeltraUtil/Log.h"

namespace kora::message {
namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";

struct BusUnref {
    void operator()(sd_bus* bus) const noexcept { sd_bus_flush_close_unref(bus); }
};
using BusPtr = std::unique_ptr<sd_bus, BusUnref>;

struct FreeText {
    void operator()(char* text) const noexcept { std::free(text); }
};

void watchingOff(const char* reason) { logWarning("Session watching is off: ", reason); }

// The session this program belongs to: $XDG_SESSION_ID, else the one its cgroup names.
std::string sessionId() {
    if (const char* id = std::getenv("XDG_SESSION_ID"); id != nullptr && *id != '\0') return id;
    char* found = nullptr;
    if (sd_pid_get_session(0, &found) < 0 || found == nullptr) return {};
    const std::unique_ptr<char, FreeText> owned(found);
    return owned.get();
}

std::string sessionPath(sd_bus* bus, const std::string& id) {
    sd_bus_error error{}; // SD_BUS_ERROR_NULL, without its C compound literal
    sd_bus_message* reply = nullptr;
    std::string path;
    if (sd_bus_call_method(bus, kLogind, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "GetSession",
                           &error, &reply, "s", id.c_str()) >= 0) {
        const char* text = nullptr;
        if (sd_bus_message_read(reply, "o", &text) >= 0 && text != nullptr) path = text;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return path;
}

int onLock(sd_bus_message*, void*, sd_bus_error*) {
    logNormal("Receive windows lock signal", "");
    sessionStopAction();
    return 0;
}

int onUnlock(sd_bus_message*, void*, sd_bus_error*) {
    logNormal("Receive windows unlock signal", "");
    sessionResumeAction();
    return 0;
}

// PropertiesChanged (s interface, a{sv} changed, as invalidated): only Active counts.
int onPropertiesChanged(sd_bus_message* message, void*, sd_bus_error*) {
    const char* interface = nullptr;
    if (sd_bus_message_read(message, "s", &interface) < 0 || interface == nullptr ||
        std::strcmp(interface, kSessionInterface) != 0)
        return 0;
    if (sd_bus_message_enter_container(message, 'a', "{sv}") < 0) return 0;
    while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
        const char* name = nullptr;
        if (sd_bus_message_read(message, "s", &name) < 0) return 0;
        int active = 0;
        if (name != nullptr && std::strcmp(name, "Active") == 0 && sd_bus_message_read(message, "v", "b", &active) >= 0) {
            logNormal(active ? "Receive connect signal" : "Receive disconnect signal", "");
            if (active) sessionResumeAction();
            else sessionStopAction();
        } else if (sd_bus_message_skip(message, "v") < 0) {
            return 0;
        }
        sd_bus_message_exit_container(message);
    }
    return 0;
}

} // namespace

void runSessionWatcher() {
    sd_bus* opened = nullptr;
    if (sd_bus_open_system(&opened) < 0 || opened == nullptr) {
        watchingOff("no system bus");
        return;
    }
    const BusPtr bus(opened);
    const std::string id = sessionId();
    const std::string path = id.empty() ? std::string() : sessionPath(bus.get(), id);
    if (path.empty()) {
        watchingOff("no login session");
        return;
    }
    if (sd_bus_match_signal(bus.get(), nullptr, kLogind, path.c_str(), kSessionInterface, "Lock", onLock, nullptr) < 0 ||
        sd_bus_match_signal(bus.get(), nullptr, kLogind, path.c_str(), kSessionInterface, "Unlock", onUnlock, nullptr) < 0 ||
        sd_bus_match_signal(bus.get(), nullptr, kLogind, path.c_str(), "org.freedesktop.DBus.Properties",
                            "PropertiesChanged", onPropertiesChanged, nullptr) < 0) {
        watchingOff("cannot subscribe to the session's signals");
        return;
    }
    logNormal("Session watching: ", path.c_str());
    for (;;) {
        const int processed = sd_bus_process(bus.get(), nullptr);
        if (processed < 0) break;
        if (processed > 0) continue;
        if (sd_bus_wait(bus.get(), UINT64_MAX) < 0 && errno != EINTR) break;
    }
    watchingOff("the system bus went away");
}

} // namespace kora::message
