// The monitor's keeper with a stand-in service: the eight attempts, the commands through
// signed messages, the signals for a service that does not listen, the session lock and
// the session's end.
#include <gtest/gtest.h>

#include <unistd.h>

#include "MockLogind.h"
#include "MonitorHome.h"
#include "VeltraUtil/Message.h"

namespace kora::test {
namespace {

constexpr const char* kMonitor = "KoraMonitor";

using Arguments = std::vector<std::string>;

TEST(Keeper, serviceThatEndsAtOnceIsStartedEightTimesThenTheKeeperStops) {
    MonitorHome home("exit");
    home.start();
    ASSERT_TRUE(eventually([&] { return home.logContains("Restart main program too many times, shutdown Keeper"); },
                           std::chrono::seconds(30)))
        << home.logText();
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(home.startArguments(), (Arguments{"0", "1", "2", "3", "4", "5", "6", "7"}));
    EXPECT_TRUE(sendVeltraInstruction(kMonitor, kVeltraInstructionStart));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(home.startLines().size(), 8U) << "an ended keeper starts nothing";
}

TEST(Keeper, stopStartAndRestartFollowTheCommands) {
    MonitorHome home("serve");
    home.start();
    ASSERT_TRUE(eventually([&] { return home.startLines().size() == 1; })) << home.logText();
    const pid_t first = home.lastStandIn();

    ASSERT_TRUE(sendVeltraInstruction(kMonitor, kVeltraInstructionStop));
    EXPECT_TRUE(eventually([&] { return !alive(first); })) << home.logText();
    EXPECT_TRUE(eventually([&] { return home.logContains("Notice: KoraVeltra turned off"); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(home.startLines().size(), 1U) << "stopped: nothing started";
    EXPECT_TRUE(home.logContains("kill KoraVeltra.exe success")) << "ended by its final function";

    ASSERT_TRUE(sendVeltraInstruction(kMonitor, kVeltraInstructionStart));
    EXPECT_TRUE(eventually([&] { return home.startLines().size() == 2; })) << home.logText();
    const pid_t second = home.lastStandIn();

    ASSERT_TRUE(sendVeltraInstruction(kMonitor, kVeltraInstructionRestart));
    EXPECT_TRUE(eventually([&] { return home.startLines().size() == 3; })) << home.logText();
    EXPECT_FALSE(alive(second));
    EXPECT_EQ(home.startArguments(), (Arguments{"0", "0", "0"}));
    EXPECT_TRUE(eventually([&] { return home.logContains("Notice: KoraVeltra already restarted"); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(home.startLines().size(), 3U) << "one restart, one new service";

    // Quit: the service goes with the monitor.
    const pid_t third = home.lastStandIn();
    ASSERT_TRUE(sendIPCMsgWin(kMonitor));
    EXPECT_EQ(home.waitForExit(std::chrono::seconds(10)), 0);
    EXPECT_FALSE(alive(third));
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

TEST(Keeper, secondMonitorOfTheUserEndsAndLeavesTheFirst) {
    MonitorHome home("serve");
    home.start();
    ASSERT_TRUE(eventually([&] { return home.startLines().size() == 1; })) << home.logText();
    EXPECT_EQ(home.runAnother(), 0);
    EXPECT_EQ(home.startLines().size(), 1U);
}

TEST(Keeper, sessionLockPutsTheKeeperToSleepAndUnlockWakesIt) {
    MockLogind logind;
    if (!logind.ready() || !logind.addSession("k1", ::geteuid())) GTEST_SKIP() << "no dbus-daemon or python3-dbusmock";
    MonitorHome home("serve");
    home.setEnvironment("DBUS_SYSTEM_BUS_ADDRESS", logind.address());
    home.setEnvironment("XDG_SESSION_ID", "k1");
    home.start();
    ASSERT_TRUE(eventually([&] { return home.startLines().size() == 1; })) << home.logText();
    const pid_t first = home.lastStandIn();
    // Both the monitor and the service watch the session.
    ASSERT_TRUE(eventually([&] { return home.logContains("Session watching: "); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    ASSERT_TRUE(logind.lock("k1"));
    EXPECT_TRUE(eventually([&] { return !alive(first); })) << "the service ends on the lock";
    EXPECT_TRUE(eventually([&] { return home.logContains("Detect user switch out event, into sleep mode"); }))
        << home.logText();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(home.startLines().size(), 1U) << "asleep while locked";

    ASSERT_TRUE(logind.unlock("k1"));
    EXPECT_TRUE(eventually([&] { return home.startLines().size() == 2; })) << home.logText();
    EXPECT_EQ(home.startArguments().back(), "0");
}

// The user's login session ends: the monitor stops the service as its Quit does and ends.
TEST(Keeper, endOfTheLoginSessionStopsTheServiceAndEndsTheMonitor) {
    MockLogind logind;
    if (!logind.ready() || !logind.addSession("k2", ::geteuid())) GTEST_SKIP() << "no dbus-daemon or python3-dbusmock";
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

} // namespace
} // namespace kora::test
