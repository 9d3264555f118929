// Session lock, unlock, switch and end from systemd-logind on the system bus.
//
// The user's session emits Lock and Unlock; desktops that lock the screen themselves
// only set its LockedHint property, so a lock is either of the two, acted on once per
// change whichever arrives first. Its Active property turns false when the seat switches
// to another session (a disconnect) and true when it comes back (a connect). The session
// ends when its State becomes "closing" or the manager reports it removed; the program
// then ends through its final function.
//
// A signal sent to this connection by name (a unicast) reaches it whatever the match
// rules say, and sd-bus cannot check a well-known sender name by itself, so every
// session message counts only when its sender is the unique name that owns
// org.freedesktop.login1 now: asked at start, followed through NameOwnerChanged, which
// only the bus itself can send.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include <poll.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include "Receivers.h"
#include "VeltraUtil/Log.h"

namespace kora::message {
namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";
constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";

struct BusUnref {
    void operator()(sd_bus* bus) const noexcept { sd_bus_flush_close_unref(bus); }
};
using BusPtr = std::unique_ptr<sd_bus, BusUnref>;

struct MessageUnref {
    void operator()(sd_bus_message* message) const noexcept { sd_bus_message_unref(message); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

struct MonitorUnref {
    void operator()(sd_login_monitor* monitor) const noexcept { sd_login_monitor_unref(monitor); }
};
using LoginMonitorPtr = std::unique_ptr<sd_login_monitor, MonitorUnref>;

struct FreeText {
    void operator()(char* text) const noexcept { std::free(text); }
};
using TextPtr = std::unique_ptr<char, FreeText>;

// A call's error, freed when it goes out of scope.
struct Error {
    sd_bus_error error{}; // SD_BUS_ERROR_NULL, without its C compound literal
    ~Error() { sd_bus_error_free(&error); }
};

struct Watch {
    std::string id;
    std::string path;
    std::string loginOwner; // unique name of org.freedesktop.login1's owner, empty while none
    std::string lastRefused;
    bool locked = false;
    bool ended = false;
};

void watchingOff(const char* reason) { logWarning("Session watching is off: ", reason); }

// The session this program belongs to: $XDG_SESSION_ID, else the one its cgroup names.
std::string sessionId() {
    if (const char* id = std::getenv("XDG_SESSION_ID"); id != nullptr && *id != '\0') return id;
    char* found = nullptr;
    if (sd_pid_get_session(0, &found) < 0 || found == nullptr) return {};
    const TextPtr owned(found);
    return owned.get();
}

// Calls a method with one string argument whose reply is one value of the type.
std::string callForText(sd_bus* bus, const char* destination, const char* path, const char* interface,
                        const char* member, const char* argument, const char* replyType) {
    Error error;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus, destination, path, interface, member, &error.error, &reply, "s", argument) < 0)
        return {};
    const MessagePtr owned(reply);
    const char* text = nullptr;
    if (sd_bus_message_read(reply, replyType, &text) < 0 || text == nullptr) return {};
    return text;
}

bool readLockedHint(sd_bus* bus, const std::string& path) {
    Error error;
    int locked = 0;
    if (sd_bus_get_property_trivial(bus, kLogind, path.c_str(), kSessionInterface, "LockedHint", &error.error, 'b',
                                    &locked) < 0)
        return false;
    return locked != 0;
}

// True when the message comes from the current owner of org.freedesktop.login1.
bool fromLoginManager(sd_bus_message* message, Watch& watch) {
    const char* sender = sd_bus_message_get_sender(message);
    if (sender != nullptr && !watch.loginOwner.empty() && watch.loginOwner == sender) return true;
    // Once per sender in a row, so a flood of forged messages does not flood the log.
    const std::string who = sender != nullptr ? sender : "(none)";
    if (who != watch.lastRefused) {
        logWarning("Ignore session message not from the login manager: ", who.c_str());
        watch.lastRefused = who;
    }
    return false;
}

void lockChanged(Watch& watch, bool locked) {
    if (watch.ended || locked == watch.locked) return;
    watch.locked = locked;
    if (locked) {
        logNormal("Receive windows lock signal", "");
        sessionStopAction();
    } else {
        logNormal("Receive windows unlock signal", "");
        sessionResumeAction();
    }
}

void sessionEnded(Watch& watch, const char* how) {
    if (watch.ended) return;
    watch.ended = true;
    logNormal("Receive session end signal: ", how);
    runSuicide();
}

int onLock(sd_bus_message* message, void* data, sd_bus_error*) {
    auto& watch = *static_cast<Watch*>(data);
    if (fromLoginManager(message, watch)) lockChanged(watch, true);
    return 0;
}

int onUnlock(sd_bus_message* message, void* data, sd_bus_error*) {
    auto& watch = *static_cast<Watch*>(data);
    if (fromLoginManager(message, watch)) lockChanged(watch, false);
    return 0;
}

// PropertiesChanged (s interface, a{sv} changed, as invalidated): Active, LockedHint and
// State count.
int onPropertiesChanged(sd_bus_message* message, void* data, sd_bus_error*) {
    auto& watch = *static_cast<Watch*>(data);
    if (!fromLoginManager(message, watch)) return 0;
    const char* interface = nullptr;
    if (sd_bus_message_read(message, "s", &interface) < 0 || interface == nullptr ||
        std::strcmp(interface, kSessionInterface) != 0)
        return 0;
    if (sd_bus_message_enter_container(message, 'a', "{sv}") < 0) return 0;
    while (!watch.ended && sd_bus_message_enter_container(message, 'e', "sv") > 0) {
        const char* name = nullptr;
        if (sd_bus_message_read(message, "s", &name) < 0 || name == nullptr) return 0;
        int flag = 0;
        const char* state = nullptr;
        if (std::strcmp(name, "Active") == 0 && sd_bus_message_read(message, "v", "b", &flag) >= 0) {
            logNormal(flag ? "Receive connect signal" : "Receive disconnect signal", "");
            if (flag) sessionResumeAction();
            else sessionStopAction();
        } else if (std::strcmp(name, "LockedHint") == 0 && sd_bus_message_read(message, "v", "b", &flag) >= 0) {
            lockChanged(watch, flag != 0);
        } else if (std::strcmp(name, "State") == 0 && sd_bus_message_read(message, "v", "s", &state) >= 0) {
            if (state != nullptr && std::strcmp(state, "closing") == 0) sessionEnded(watch, "closing");
        } else if (sd_bus_message_skip(message, "v") < 0) {
            return 0;
        }
        sd_bus_message_exit_container(message);
    }
    return 0;
}

// SessionRemoved (s id, o path) from the manager.
int onSessionRemoved(sd_bus_message* message, void* data, sd_bus_error*) {
    auto& watch = *static_cast<Watch*>(data);
    if (!fromLoginManager(message, watch)) return 0;
    const char* id = nullptr;
    const char* path = nullptr;
    if (sd_bus_message_read(message, "so", &id, &path) >= 0 && id != nullptr && watch.id == id)
        sessionEnded(watch, "removed");
    return 0;
}

// NameOwnerChanged (s name, s old owner, s new owner); the bus alone sends it as
// org.freedesktop.DBus.
int onNameOwnerChanged(sd_bus_message* message, void* data, sd_bus_error*) {
    auto& watch = *static_cast<Watch*>(data);
    const char* sender = sd_bus_message_get_sender(message);
    if (sender == nullptr || std::strcmp(sender, kBusName) != 0) return 0;
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0 || name == nullptr ||
        newOwner == nullptr || std::strcmp(name, kLogind) != 0)
        return 0;
    watch.loginOwner = newOwner;
    logNormal("Login manager owner: ", *newOwner != '\0' ? newOwner : "(none)");
    return 0;
}

bool subscribe(sd_bus* bus, Watch& watch) {
    const char* path = watch.path.c_str();
    return sd_bus_match_signal(bus, nullptr, kLogind, path, kSessionInterface, "Lock", onLock, &watch) >= 0 &&
           sd_bus_match_signal(bus, nullptr, kLogind, path, kSessionInterface, "Unlock", onUnlock, &watch) >= 0 &&
           sd_bus_match_signal(bus, nullptr, kLogind, path, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                               onPropertiesChanged, &watch) >= 0 &&
           sd_bus_match_signal(bus, nullptr, kLogind, kLogindPath, kManagerInterface, "SessionRemoved",
                               onSessionRemoved, &watch) >= 0;
}

// The login manager's own record of the session (/run/systemd/sessions): it says
// "closing" after the log-out while processes of the session remain, which logind does
// not signal on the bus. Off when the manager keeps no record of this session.
struct SessionRecord {
    LoginMonitorPtr monitor;

    explicit SessionRecord(const std::string& id) {
        char* state = nullptr;
        if (sd_session_get_state(id.c_str(), &state) < 0) return;
        std::free(state);
        sd_login_monitor* opened = nullptr;
        if (sd_login_monitor_new("session", &opened) >= 0) monitor.reset(opened);
    }
    int fd() const { return monitor ? sd_login_monitor_get_fd(monitor.get()) : -1; }

    void check(Watch& watch) const {
        sd_login_monitor_flush(monitor.get());
        char* found = nullptr;
        const int result = sd_session_get_state(watch.id.c_str(), &found);
        const TextPtr state(found);
        if (result == -ENXIO || result == -ENOENT) sessionEnded(watch, "removed");
        else if (result >= 0 && state && std::strcmp(state.get(), "closing") == 0) sessionEnded(watch, "closing");
    }
};

// Milliseconds until the bus's next deadline, -1 for none.
int busTimeout(sd_bus* bus) {
    std::uint64_t until = 0;
    if (sd_bus_get_timeout(bus, &until) < 0 || until == UINT64_MAX) return -1;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t nowUs = static_cast<std::uint64_t>(now.tv_sec) * 1000000U + now.tv_nsec / 1000;
    if (until <= nowUs) return 0;
    const std::uint64_t ms = (until - nowUs + 999) / 1000;
    return ms > 60000 ? 60000 : static_cast<int>(ms);
}

} // namespace

void runSessionWatcher() {
    sd_bus* opened = nullptr;
    if (sd_bus_open_system(&opened) < 0 || opened == nullptr) {
        watchingOff("no system bus");
        return;
    }
    const BusPtr bus(opened);
    Watch watch;
    // Follow the owner before asking it, so no change falls between the two.
    if (sd_bus_add_match(bus.get(), nullptr,
                         "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                         "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='org.freedesktop.login1'",
                         onNameOwnerChanged, &watch) < 0) {
        watchingOff("cannot follow the login manager");
        return;
    }
    watch.loginOwner = callForText(bus.get(), kBusName, kBusPath, kBusName, "GetNameOwner", kLogind, "s");
    watch.id = sessionId();
    watch.path = watch.id.empty() || watch.loginOwner.empty()
                     ? std::string()
                     : callForText(bus.get(), kLogind, kLogindPath, kManagerInterface, "GetSession", watch.id.c_str(),
                                   "o");
    if (watch.path.empty()) {
        watchingOff("no login session");
        return;
    }
    if (!subscribe(bus.get(), watch)) {
        watchingOff("cannot subscribe to the session's signals");
        return;
    }
    watch.locked = readLockedHint(bus.get(), watch.path);
    const SessionRecord record(watch.id);
    logNormal("Session watching: ", watch.path.c_str());
    for (;;) {
        const int processed = sd_bus_process(bus.get(), nullptr);
        if (watch.ended) return;
        if (processed < 0) break;
        if (processed > 0) continue;
        const int events = sd_bus_get_events(bus.get());
        if (events < 0) break;
        pollfd fds[2] = {{sd_bus_get_fd(bus.get()), static_cast<short>(events), 0}, {record.fd(), POLLIN, 0}};
        if (::poll(fds, record.fd() >= 0 ? 2 : 1, busTimeout(bus.get())) < 0 && errno != EINTR) break;
        if (fds[1].revents != 0) {
            record.check(watch);
            if (watch.ended) return;
        }
    }
    watchingOff("the system bus went away");
}

} // namespace kora::message
