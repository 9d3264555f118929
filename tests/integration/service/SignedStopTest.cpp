// The service ends through its final function when it is told to: the signed stop
// message on its channel "KoraVeltra.exe", the held suicide lock, or its login session
// being locked, closed or removed. Anything else on the channel, and any session signal
// that another user sends straight to the service's bus connection, leaves it serving.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <unistd.h>

#include "MissingTool.h"
#include "MockLogind.h"
#include "ServiceProcess.h"
#include "TempFolder.h"
#include "VeltraUtil/Message.h"
#include "VeltraUtil/Tool.h"
#include "platform/MessageSocket.h"

namespace kora::test {
namespace {

constexpr const char* kChannel = "KoraVeltra.exe";

// The service of a home with its message secret in the home, and this test process
// speaking as the same user of that home.
struct ToldService {
    explicit ToldService(std::vector<std::pair<std::string, std::string>> environment = {}) {
        environment.emplace_back("XDG_CONFIG_HOME", (home.root() / "config").string());
        ServiceOptions options;
        options.environment = std::move(environment);
        process.emplace(home, std::move(options));
        const auto socket = home.runtimeFolder() / "KoraVeltra" / "KoraVeltra.exe.sock";
        for (int i = 0; i < 100 && !std::filesystem::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ServiceHome home;
    ScopedEnv runtime{"XDG_RUNTIME_DIR", home.runtimeFolder().string()};
    ScopedEnv config{"XDG_CONFIG_HOME", (home.root() / "config").string()};
    std::optional<ServiceProcess> process;
};

void expectEndedThroughFinal(ToldService& service, const char* trigger) {
    EXPECT_EQ(service.process->waitForExit(std::chrono::seconds(10)), 0) << service.home.logText();
    EXPECT_TRUE(service.home.logContains(trigger)) << service.home.logText();
    EXPECT_TRUE(service.home.logContains("[VeltraFinal] Ready to suicide"));
}

TEST(SignedStop, stopMessageEndsTheServiceThroughItsFinalFunction) {
    ToldService service;
    ASSERT_TRUE(service.process->started()) << service.home.logText();
    EXPECT_TRUE(sendIPCMsgWin(kChannel));
    expectEndedThroughFinal(service, "Execute final function");
}

TEST(SignedStop, stopMessageOfAnotherSecretOrAnotherChannelIsIgnored) {
    ToldService service;
    ASSERT_TRUE(service.process->started()) << service.home.logText();
    VeltraMessage forged = makeVeltraMessage(kChannel, kVeltraInstructionSuicide, getVeltraTimeValue());
    forged.hash = hashVeltraMessageWith(forged, std::vector<std::uint8_t>(71, 'k'));
    const auto socket = service.home.runtimeFolder() / "KoraVeltra" / "KoraVeltra.exe.sock";
    ASSERT_TRUE(platform::sendDatagram(socket, formatVeltraMessage(forged) + '\0'));
    EXPECT_TRUE(sendVeltraInstruction(kChannel, kVeltraInstructionStart)) << "delivered, and no start function";
    EXPECT_FALSE(service.process->waitForExit(std::chrono::milliseconds(800)));
    EXPECT_TRUE(service.home.logContains("[Warning] Verify VeltraMessage fail"));
    EXPECT_TRUE(service.home.logContains("No start function"));
}

TEST(SignedStop, heldSuicideLockEndsTheService) {
    ToldService service;
    ASSERT_TRUE(service.process->started()) << service.home.logText();
    auto held = tryLockUserMutex("KoraVeltra.exeVeltraInstruction_Suicide", 0);
    ASSERT_TRUE(held);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    held.reset();
    expectEndedThroughFinal(service, "IPC Message Lock Mode: Exec final function");
}

std::size_t occurrences(const std::string& text, const std::string& piece) {
    std::size_t count = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++count;
    return count;
}

// A mocked logind on a private bus with Debian's system bus policy, and the service of
// the session "s5" watching it.
struct WatchedSession {
    WatchedSession() : logind(BusPolicy::system) {
        if (!logind.ready() || !logind.addSession("s5", ::geteuid())) return;
        service.emplace(std::vector<std::pair<std::string, std::string>>{
            {"DBUS_SYSTEM_BUS_ADDRESS", logind.address()}, {"XDG_SESSION_ID", "s5"}});
        for (int i = 0; i < 100 && !service->home.logContains("Session watching: "); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    bool watching() const { return service && service->home.logContains("Session watching: "); }

    MockLogind logind;
    std::optional<ToldService> service;
};

#define KV_START_WATCHED_SESSION(session)                                                                     \
    WatchedSession session;                                                                                   \
    if (!session.logind.ready()) KV_SKIP_MISSING_TOOL("no dbus-daemon or python3-dbusmock");                        \
    ASSERT_TRUE(session.service && session.service->process->started()) << session.service->home.logText(); \
    ASSERT_TRUE(session.watching()) << session.service->home.logText()

// Another local user cannot send the login manager's signals: sent by name to the
// service's own connection they pass the bus's policy and its match rules, and the
// service drops them by their sender. The owner's lock afterwards still counts.
TEST(SignedStop, sessionSignalsOfAnotherUserSentToTheServiceAreIgnored) {
    for (const char* forged : {"Lock", "LockedHint"}) {
        SCOPED_TRACE(forged);
        KV_START_WATCHED_SESSION(session);
        auto& service = *session.service;
        const std::string connection = session.logind.connectionOf(service.process->pid());
        ASSERT_FALSE(connection.empty());
        ASSERT_TRUE(session.logind.forgeAsNobody(connection, "s5", forged));
        EXPECT_FALSE(service.process->waitForExit(std::chrono::milliseconds(800))) << service.home.logText();
        EXPECT_TRUE(service.home.logContains("Ignore session message not from the login manager: "))
            << service.home.logText();
        EXPECT_FALSE(service.home.logContains("Receive windows lock signal"));
        ASSERT_TRUE(session.logind.lock("s5"));
        expectEndedThroughFinal(service, "Receive windows lock signal");
    }
}

// The login manager's own word ends the service: a lock by signal or by LockedHint
// (both together act once), the session closing, the session removed.
TEST(SignedStop, loginManagerLockCloseOrRemovalEndsTheService) {
    struct Case {
        const char* name;
        std::function<bool(const MockLogind&)> act;
        const char* logged;
    };
    const Case cases[] = {
        {"Lock signal", [](const MockLogind& l) { return l.lock("s5"); }, "Receive windows lock signal"},
        {"LockedHint", [](const MockLogind& l) { return l.setLockedHint("s5", true); }, "Receive windows lock signal"},
        {"Lock and LockedHint", [](const MockLogind& l) { return l.lock("s5") && l.setLockedHint("s5", true); },
         "Receive windows lock signal"},
        {"LockedHint and Lock", [](const MockLogind& l) { return l.setLockedHint("s5", true) && l.lock("s5"); },
         "Receive windows lock signal"},
        {"State closing", [](const MockLogind& l) { return l.setState("s5", "closing"); },
         "Receive session end signal: closing"},
        {"session removed", [](const MockLogind& l) { return l.removeSession("s5"); },
         "Receive session end signal: removed"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        KV_START_WATCHED_SESSION(session);
        auto& service = *session.service;
        ASSERT_TRUE(each.act(session.logind));
        expectEndedThroughFinal(service, each.logged);
        const std::string log = service.home.logText();
        EXPECT_EQ(occurrences(log, each.logged), 1U) << log;
        EXPECT_EQ(occurrences(log, "[VeltraFinal] Ready to suicide"), 1U) << log;
    }
}

// logind restarted under the service: its new owner's lock counts.
TEST(SignedStop, restartedLoginManagerIsFollowedToItsNewOwner) {
    KV_START_WATCHED_SESSION(session);
    ASSERT_TRUE(session.logind.restart());
    ASSERT_TRUE(session.logind.addSession("s5", ::geteuid()));
    ASSERT_TRUE(session.logind.lock("s5"));
    expectEndedThroughFinal(*session.service, "Receive windows lock signal");
    EXPECT_TRUE(session.service->home.logContains("Login manager owner: (none)"));
}

TEST(SignedStop, lockingTheLoginSessionEndsTheService) {
    MockLogind logind;
    if (!logind.ready() || !logind.addSession("s5", ::geteuid())) KV_SKIP_MISSING_TOOL("no dbus-daemon or python3-dbusmock");
    ToldService service({{"DBUS_SYSTEM_BUS_ADDRESS", logind.address()}, {"XDG_SESSION_ID", "s5"}});
    ASSERT_TRUE(service.process->started()) << service.home.logText();
    for (int i = 0; i < 50 && !service.home.logContains("Session watching: "); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(logind.lock("s5"));
    expectEndedThroughFinal(service, "Receive windows lock signal");
}

} // namespace
} // namespace kora::test
