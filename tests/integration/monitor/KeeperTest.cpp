// The monitor's keeper with a stand-in service: the eight attempts, the commands through
// signed messages, the signals for a service that does not listen, the user's copies
// started elsewhere, the session lock, the session's end and the ports held by another
// user.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "MissingTool.h"
#include "MockLogind.h"
#include "MonitorHome.h"
#include "VeltraUtil/Message.h"

namespace kora::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kMonitor = "KoraMonitor";

using Arguments = std::vector<std::string>;

TEST(Keeper, serviceThatEndsAtOnceIsStartedEightTimesThenTheKeeperStops) {
    MonitorHome home("exit");
    home.start();
    ASSERT_TRUE(eventually([&] { return home.logContains("Restart main program too many times, shutdown Keeper"); },
                           std::chrono::seconds(30)))
        << home.logText();
    EXPECT_TRUE(holdsFor(800ms, [&] { return home.startLines().size() == 8; }));
    EXPECT_EQ(home.startArguments(), (Arguments{"0", "1", "2", "3", "4", "5", "6", "7"}));
    EXPECT_TRUE(sendVeltraInstruction(kMonitor, kVeltraInstructionStart));
    EXPECT_TRUE(holdsFor(800ms, [&] { return home.startLines().size() == 8; })) << "an ended keeper starts nothing";
}

TEST(Keeper, stopStartAndRestartFollowTheCommands) {
    MonitorHome home("serve");
    home.start();
    ASSERT_TRUE(eventually([&] { return home.startLines().size() == 1; })) << home.logText();
    const pid_t first = home.lastStandIn();

    ASSERT_TRUE(sendVeltraInstruction(kMonitor, kVeltraInstructionStop));
    EXPECT_TRUE(eventually([&] { return !alive(first); })) << home.logText();
    EXPECT_TRUE(eventually([&] { return home.logContains("Notice: KoraVeltra turned off"); }));
    EXPECT_TRUE(holdsFor(1s, [&] { return home.startLines().size() == 1; })) << "stopped: nothing started";
    EXPECT_TRUE(home.logContains("kill KoraVeltra.exe success")) << "ended by its final function";

    ASSERT_TRUE(sendVeltraInstruction(kMonitor, kVeltraInstructionStart));
    EXPECT_TRUE(eventually([&] { return home.startLines().size() == 2; })) << home.logText();
    const pid_t second = home.lastStandIn();

    ASSERT_TRUE(sendVeltraInstruction(kMonitor, kVeltraInstructionRestart));
    EXPECT_TRUE(eventually([&] { return home.startLines().size() == 3; })) << home.logText();
    EXPECT_FALSE(alive(second));
    EXPECT_EQ(home.startArguments(), (Arguments{"0", "0", "0"}));
    EXPECT_TRUE(eventually([&] { return home.logContains("Notice: KoraVeltra already restarted"); }));
    EXPECT_TRUE(holdsFor(1s, [&] { return home.startLines().size() == 3; })) << "one restart, one new service";

    // Quit: the service goes with the monitor.
    const pid_t third = home.lastStandIn();
    ASSERT_TRUE(sendIPCMsgWin(kMonitor));
    EXPECT_EQ(home.waitForExit(std::chrono::seconds(10)), 0);
    EXPECT_FALSE(alive(third));
}

// The monitor takes "MonitorStart" on its channel as it takes Start.
TEST(Keeper, monitorStartStartsAStoppedServiceLikeStart) {
    MonitorHome home("serve");
    home.start();
    ASSERT_TRUE(eventually([&] { return home.startLines().size() == 1; })) << home.logText();
    const pid_t first = home.lastStandIn();
    ASSERT_TRUE(sendVeltraInstruction(kMonitor, kVeltraInstructionStop));
    ASSERT_TRUE(eventually([&] { return !alive(first); })) << home.logText();

    ASSERT_TRUE(sendVeltraInstruction(kMonitor, kVeltraInstructionMonitorStart));
    EXPECT_TRUE(eventually([&] { return home.startLines().size() == 2; })) << home.logText();
    EXPECT_TRUE(home.logContains("Receive COPYDATA message: VeltraInstruction_MonitorStart"));
    EXPECT_FALSE(home.logContains("UNKNOW")) << home.logText();
}

TEST(Keeper, serviceThatIgnoresTheStopMessageIsEndedBySignals) {
    MonitorHome home("ignore");
    home.start();
    ASSERT_TRUE(eventually([&] { return home.startLines().size() == 1; })) << home.logText();
    const pid_t standIn = home.lastStandIn();
    ASSERT_TRUE(sendVeltraInstruction(kMonitor, kVeltraInstructionStop));
    EXPECT_TRUE(eventually([&] { return !alive(standIn); }, std::chrono::seconds(15))) << home.logText();
    EXPECT_TRUE(eventually([&] { return home.logContains("kill KoraVeltra.exe shutdown state: Success"); }));
    EXPECT_TRUE(home.logContains("kill KoraVeltra.exe fail"));
}

// A stand-in copy that hears no message (mode idle) started apart from the monitor,
// optionally as another user through setpriv; a child of this test until it ends.
class StrayService {
public:
    StrayService(const std::filesystem::path& program, const std::string& runtime, bool asNobody = false) {
        std::vector<std::string> texts;
        if (asNobody) texts = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
        texts.push_back(program.string());
        std::vector<std::string> environment{"XDG_RUNTIME_DIR=" + runtime, "KV_STANDIN_MODE=idle"};
        std::vector<char*> argv, envp;
        for (auto& t : texts) argv.push_back(t.data());
        for (auto& e : environment) envp.push_back(e.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    }
    ~StrayService() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    StrayService(const StrayService&) = delete;
    StrayService& operator=(const StrayService&) = delete;

    // Collected once it ended (so it is no zombie of this test).
    bool ended() {
        if (pid_ <= 0) return true;
        if (::waitpid(pid_, nullptr, WNOHANG) != pid_) return false;
        pid_ = -1;
        return true;
    }
    // The copy runs (under setpriv, once it replaced itself with the copy).
    bool runs(const std::filesystem::path& program) const {
        std::error_code error;
        const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/exe", error);
        return pid_ > 0 && !error && std::filesystem::equivalent(exe, program, error);
    }

private:
    pid_t pid_ = -1;
};

// The keeper ends the user's copies of the service wherever they were started from (an
// older installation, a build tree), in the user's runtime folder: not another user's,
// not one of another runtime folder (another login's, or another test's).
TEST(Keeper, endsTheUsersServiceCopiesStartedFromOtherFolders) {
    namespace fs = std::filesystem;
    MonitorHome home("serve");
    const fs::path runtime = home.folder() / "run";
    const TempFolder elsewhere; // readable by another user: the program file lies here
    fs::permissions(elsewhere.path(), fs::perms(0755));
    fs::create_directories(elsewhere / "old" / "bin");
    fs::create_directory(elsewhere / "run-other");
    const fs::path copy = elsewhere / "old" / "bin" / "KoraVeltra";
    fs::copy_file(KV_TEST_STANDIN_PROGRAM, copy);
    fs::permissions(copy, fs::perms(0755));
    fs::permissions(elsewhere / "old", fs::perms(0755));
    fs::permissions(elsewhere / "old" / "bin", fs::perms(0755));

    StrayService older(copy, runtime.string());
    StrayService otherLogin(copy, (elsewhere / "run-other").string());
    std::optional<StrayService> otherUser;
    if (::geteuid() == 0) otherUser.emplace(copy, runtime.string(), true);
    ASSERT_TRUE(eventually([&] { return older.runs(copy) && otherLogin.runs(copy); }));
    if (otherUser) {
        ASSERT_TRUE(eventually([&] { return otherUser->runs(copy); }));
    }

    home.start();
    EXPECT_TRUE(eventually([&] { return older.ended(); })) << home.logText();
    EXPECT_TRUE(eventually([&] { return home.startLines().size() == 1; })) << home.logText();
    EXPECT_TRUE(home.logContains("kill KoraVeltra.exe shutdown state: Success")) << home.logText();
    EXPECT_FALSE(otherLogin.ended()) << "another runtime folder's copy stays";
    if (otherUser) {
        EXPECT_FALSE(otherUser->ended()) << "another user's copy stays";
    } else {
        std::cout << "[ SKIPPED  ] another user's copy: acting as another user needs root\n";
    }
}

TEST(Keeper, secondMonitorOfTheUserEndsAndLeavesTheFirst) {
    MonitorHome home("serve");
    home.start();
    ASSERT_TRUE(eventually([&] { return home.startLines().size() == 1; })) << home.logText();
    EXPECT_EQ(home.runAnother(), 0);
    EXPECT_EQ(home.startLines().size(), 1U);
}

TEST(Keeper, sessionLockPutsTheKeeperToSleepAndUnlockWakesIt) {
    MockLogind logind;
    if (!logind.ready() || !logind.addSession("k1", ::geteuid())) KV_SKIP_MISSING_TOOL("no dbus-daemon or python3-dbusmock");
    MonitorHome home("serve");
    home.setEnvironment("DBUS_SYSTEM_BUS_ADDRESS", logind.address());
    home.setEnvironment("XDG_SESSION_ID", "k1");
    home.start();
    ASSERT_TRUE(eventually([&] { return home.startLines().size() == 1; })) << home.logText();
    const pid_t first = home.lastStandIn();
    // Both the monitor and the service follow the session's signals.
    ASSERT_TRUE(eventually([&] { return logind.lockWatchers("k1") == 2; })) << home.logText();

    ASSERT_TRUE(logind.lock("k1"));
    EXPECT_TRUE(eventually([&] { return !alive(first); })) << "the service ends on the lock";
    EXPECT_TRUE(eventually([&] { return home.logContains("Detect user switch out event, into sleep mode"); }))
        << home.logText();
    EXPECT_TRUE(holdsFor(1500ms, [&] { return home.startLines().size() == 1; })) << "asleep while locked";

    ASSERT_TRUE(logind.unlock("k1"));
    EXPECT_TRUE(eventually([&] { return home.startLines().size() == 2; })) << home.logText();
    EXPECT_EQ(home.startArguments().back(), "0");
}

// The user's login session ends: the monitor stops the service as its Quit does and ends.
TEST(Keeper, endOfTheLoginSessionStopsTheServiceAndEndsTheMonitor) {
    MockLogind logind;
    if (!logind.ready() || !logind.addSession("k2", ::geteuid())) KV_SKIP_MISSING_TOOL("no dbus-daemon or python3-dbusmock");
    MonitorHome home("serve");
    home.setEnvironment("DBUS_SYSTEM_BUS_ADDRESS", logind.address());
    home.setEnvironment("XDG_SESSION_ID", "k2");
    home.start();
    ASSERT_TRUE(eventually([&] { return home.startLines().size() == 1; })) << home.logText();
    const pid_t service = home.lastStandIn();
    ASSERT_TRUE(eventually([&] { return home.logContains("Session watching: "); }));

    ASSERT_TRUE(logind.removeSession("k2"));
    EXPECT_EQ(home.waitForExit(std::chrono::seconds(15)), 0) << home.logText();
    EXPECT_FALSE(alive(service));
    EXPECT_TRUE(home.logContains("Receive session end signal: removed")) << home.logText();
    EXPECT_TRUE(home.logContains("Click MonitorFinal"));
    EXPECT_EQ(home.startLines().size(), 1U);
}

// Listeners of another user (nobody) on three loop-back ports, IPv4 and IPv6, as that
// user's service holds the fixed ports on a shared machine.
class OtherUsersListeners {
public:
    OtherUsersListeners() {
        static const char* script = R"(import socket, sys, time
held = []
while len(held) < 6:
    first = socket.socket(socket.AF_INET)
    first.bind(("127.0.0.1", 0))
    second = socket.socket(socket.AF_INET6)
    try:
        second.bind(("::1", first.getsockname()[1]))
    except OSError:
        continue
    for s in (first, second):
        s.listen()
        held.append(s)
print(" ".join(str(s.getsockname()[1]) for s in held[::2]), flush=True)
time.sleep(120)
)";
        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const char* argv[] = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--",
                              "/usr/bin/python3", "-c", script, nullptr};
        if (posix_spawnp(&pid_, "setpriv", &actions, nullptr, const_cast<char* const*>(argv), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // The line may come in more than one write (an unbuffered Python writes the end
        // of line apart), so read up to it.
        std::string line;
        char chunk[64];
        while (pid_ > 0 && line.find('\n') == std::string::npos) {
            const ssize_t got = ::read(out[0], chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            line.append(chunk, static_cast<std::size_t>(got));
        }
        ::close(out[0]);
        if (const auto end = line.find('\n'); end != std::string::npos) ports_ = line.substr(0, end);
    }
    ~OtherUsersListeners() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    OtherUsersListeners(const OtherUsersListeners&) = delete;
    OtherUsersListeners& operator=(const OtherUsersListeners&) = delete;

    // "p1 p2 p3", empty when they could not be made.
    const std::string& ports() const { return ports_; }

private:
    pid_t pid_ = -1;
    std::string ports_;
};

TEST(Keeper, portsHeldByAnotherUserAreNamedOnceAndNotRetried) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    const OtherUsersListeners other;
    ASSERT_FALSE(other.ports().empty());
    MonitorHome home("exit"); // as the service ends when it cannot listen
    home.setEnvironment("KORAVELTRA_PORTS", "port=" + other.ports());
    home.start();
    EXPECT_TRUE(eventually([&] {
        return home.logContains("Notice: KoraVeltra cannot start: its ports are held by another user's KoraVeltra "
                                "(uid 65534)");
    })) << home.logText();
    EXPECT_TRUE(holdsFor(1s, [&] { return home.startLines().size() == 1; })) << "starting again would fail alike";
    // The user starts it again once the ports are free.
    ASSERT_TRUE(sendVeltraInstruction(kMonitor, kVeltraInstructionStart));
    EXPECT_TRUE(eventually([&] { return home.startLines().size() == 2; })) << home.logText();
}

} // namespace
} // namespace kora::test
