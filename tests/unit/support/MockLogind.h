#pragma once
// A private bus standing in for the system bus, with systemd-logind mocked on it
// (python3-dbusmock's logind template), so a test can lock, unlock and switch away a
// login session. Programs find it through DBUS_SYSTEM_BUS_ADDRESS = address().
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kora::test {

class MockLogind {
public:
    MockLogind() {
        // dbus-daemon prints its address and pid, then the parent exits (--fork).
        if (FILE* daemon = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r")) {
            char line[512];
            if (std::fgets(line, sizeof line, daemon)) address_ = trimmed(line);
            if (std::fgets(line, sizeof line, daemon)) busPid_ = std::stoi(line);
            ::pclose(daemon);
        }
        if (address_.empty()) return;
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
        for (int i = 0; i < 100 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ~MockLogind() {
        if (mockPid_ > 0) {
            ::kill(mockPid_, SIGTERM);
            ::waitpid(mockPid_, nullptr, 0);
        }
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

private:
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

    std::string address_;
    pid_t busPid_ = -1;
    pid_t mockPid_ = -1;
};

} // namespace kora::test
