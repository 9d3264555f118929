#pragma once
// A private bus standing in for the system bus, with systemd-logind mocked on it
// (python3-dbusmock's logind template), so a test can lock, unlock and switch away a
// login session. Programs find it through DBUS_SYSTEM_BUS_ADDRESS = address().
//
// With BusPolicy::system the bus runs Debian's system bus configuration
// (/usr/share/dbus-1/system.conf with its system.d policies) on a private socket: every
// local user may connect and send signals, only root may own org.freedesktop.login1,
// as on a real machine.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Eventually.h"
#include "TempFolder.h"

extern char** environ;

namespace kora::test {

enum class BusPolicy { session, system };

class MockLogind {
public:
    explicit MockLogind(BusPolicy policy = BusPolicy::session) {
        std::string configuration = "--session";
        if (policy == BusPolicy::system) {
            const auto file = systemConfiguration();
            if (file.empty()) return;
            configuration = "--config-file=" + file.string();
        }
        // dbus-daemon prints its address and pid, then the parent exits (--fork).
        const std::string command = "dbus-daemon " + configuration + " --fork --print-address=1 --print-pid=1";
        if (FILE* daemon = ::popen(command.c_str(), "r")) {
            char line[512];
            if (std::fgets(line, sizeof line, daemon)) address_ = trimmed(line);
            if (std::fgets(line, sizeof line, daemon)) busPid_ = std::stoi(line);
            ::pclose(daemon);
        }
        if (!address_.empty()) startMock();
    }
    ~MockLogind() {
        stopMock();
        if (busPid_ > 0) ::kill(busPid_, SIGTERM);
    }
    MockLogind(const MockLogind&) = delete;
    MockLogind& operator=(const MockLogind&) = delete;

    const std::string& address() const { return address_; }
    bool ready() const { return send("/org/freedesktop/DBus org.freedesktop.DBus.GetNameOwner string:org.freedesktop.login1", "org.freedesktop.DBus"); }

    // An active session of the uid on seat0; its id is what XDG_SESSION_ID names.
    bool addSession(const std::string& id, unsigned uid) const {
        return send("/org/freedesktop/login1 org.freedesktop.DBus.Mock.AddSession string:" + id +
                    " string:seat0 uint32:" + std::to_string(uid) + " string:tester boolean:true");
    }
    bool lock(const std::string& id) const { return send(session(id) + " org.freedesktop.login1.Session.Lock"); }
    bool unlock(const std::string& id) const { return send(session(id) + " org.freedesktop.login1.Session.Unlock"); }
    // The seat switching to another session (false) and back (true).
    bool setActive(const std::string& id, bool active) const {
        return send(session(id) + " org.freedesktop.DBus.Properties.Set string:org.freedesktop.login1.Session"
                                  " string:Active variant:boolean:" + (active ? "true" : "false"));
    }

    // logind restarted: the name gets a new owner, which knows no session yet.
    bool restart() {
        stopMock();
        startMock();
        return ready();
    }
    // The session's LockedHint as a desktop that locks the screen itself sets it.
    bool setLockedHint(const std::string& id, bool locked) const {
        return send(session(id) + " org.freedesktop.login1.Session.SetLockedHint boolean:" +
                    (locked ? "true" : "false"));
    }
    // The session's State as logind shows it (for example "closing" after the log-out).
    bool setState(const std::string& id, const std::string& state) const {
        return send(session(id) + " org.freedesktop.DBus.Properties.Set string:org.freedesktop.login1.Session"
                                  " string:State variant:string:" + state);
    }
    // The session gone, as logind reports it: the object removed and SessionRemoved sent.
    bool removeSession(const std::string& id) const {
        return send("/org/freedesktop/login1 org.freedesktop.DBus.Mock.RemoveObject objpath:" + session(id)) &&
               busctl("call org.freedesktop.login1 /org/freedesktop/login1 org.freedesktop.DBus.Mock EmitSignal "
                      "sssav org.freedesktop.login1.Manager SessionRemoved so 2 s " + id + " o " + session(id));
    }
    // How many match rules on the bus follow the session's Lock signal: one per program
    // whose session watcher has subscribed.
    int lockWatchers(const std::string& id) const {
        const std::string command = "dbus-send --bus='" + address_ +
                                    "' --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                                    "org.freedesktop.DBus.Debug.Stats.GetAllMatchRules 2>/dev/null";
        FILE* rules = ::popen(command.c_str(), "r");
        if (rules == nullptr) return -1;
        int count = 0;
        char line[2048];
        while (std::fgets(line, sizeof line, rules)) {
            const std::string rule(line);
            if (rule.find("path='" + session(id) + "'") != std::string::npos &&
                rule.find("member='Lock'") != std::string::npos)
                ++count;
        }
        ::pclose(rules);
        return count;
    }
    // The unique bus name of the process's connection, empty when it has none.
    std::string connectionOf(pid_t pid) const {
        const std::string command = "busctl --address='" + address_ + "' list --unique --no-legend 2>/dev/null";
        FILE* list = ::popen(command.c_str(), "r");
        if (list == nullptr) return {};
        std::string found;
        char line[1024];
        while (std::fgets(line, sizeof line, list)) {
            std::istringstream fields(line);
            std::string name, owner;
            if (fields >> name >> owner && owner == std::to_string(pid)) found = name;
        }
        ::pclose(list);
        return found;
    }
    // A signal sent by another local user straight to the destination connection:
    // `member` of the session interface, or "LockedHint" as a PropertiesChanged.
    bool forgeAsNobody(const std::string& destination, const std::string& id, const std::string& member) const {
        const std::string emit =
            member == "LockedHint"
                ? session(id) + " org.freedesktop.DBus.Properties PropertiesChanged sa{sv}as "
                                "org.freedesktop.login1.Session 1 LockedHint b true 0"
                : session(id) + " org.freedesktop.login1.Session " + member;
        const std::string command = "setpriv --reuid=nobody --regid=nogroup --clear-groups -- busctl --address='" +
                                    address_ + "' emit --destination=" + destination + " " + emit + " >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }

private:
    // Debian's system bus configuration on a socket of its own: no user switch, no pid
    // file, no activation helper, no syslog; the policy files are the system's.
    std::filesystem::path systemConfiguration() {
        std::ifstream in("/usr/share/dbus-1/system.conf");
        if (!in) return {};
        std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::filesystem::permissions(folder_.path(), std::filesystem::perms(0755)); // other users reach the socket
        const auto socket = (folder_ / "system_bus_socket").string();
        for (const char* dropped : {R"(<user>[^<]*</user>)", R"(<pidfile>[^<]*</pidfile>)", R"(<syslog/>)",
                                    R"(<servicehelper>[^<]*</servicehelper>)", R"(<standard_system_servicedirs/>)"})
            text = std::regex_replace(text, std::regex(dropped), "");
        text = std::regex_replace(text, std::regex(R"(<listen>[^<]*</listen>)"),
                                  "<listen>unix:path=" + socket + "</listen>");
        text = std::regex_replace(text, std::regex(R"(<includedir>system\.d</includedir>)"),
                                  "<includedir>/usr/share/dbus-1/system.d</includedir>");
        const auto file = folder_ / "system.conf";
        std::ofstream(file) << text;
        return file;
    }

    void startMock() {
        std::vector<std::string> environment{"DBUS_SYSTEM_BUS_ADDRESS=" + address_, "PATH=/usr/bin:/bin"};
        std::vector<char*> envp;
        for (auto& item : environment) envp.push_back(item.data());
        envp.push_back(nullptr);
        const char* argv[] = {"/usr/bin/python3", "-m", "dbusmock", "--template", "logind", "--system", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&mockPid_, argv[0], &actions, nullptr, const_cast<char**>(argv), envp.data()) != 0) mockPid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        eventually([&] { return ready(); });
    }
    void stopMock() {
        if (mockPid_ <= 0) return;
        ::kill(mockPid_, SIGTERM);
        ::waitpid(mockPid_, nullptr, 0);
        mockPid_ = -1;
    }

    static std::string trimmed(std::string text) {
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return text;
    }
    static std::string session(const std::string& id) { return "/org/freedesktop/login1/session/" + id; }
    bool send(const std::string& call, const std::string& destination = "org.freedesktop.login1") const {
        const std::string command = "dbus-send --bus='" + address_ + "' --print-reply --dest=" + destination + " " +
                                    call + " >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }
    bool busctl(const std::string& call) const {
        return std::system(("busctl --address='" + address_ + "' " + call + " >/dev/null 2>&1").c_str()) == 0;
    }

    TempFolder folder_;
    std::string address_;
    pid_t busPid_ = -1;
    pid_t mockPid_ = -1;
};

} // namespace kora::test
