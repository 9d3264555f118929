// The service ends through its final function when it is told to: the signed stop
// message on its channel "KoraVeltra.exe", the held suicide lock, or its login session
// being locked. Anything else on the channel leaves it serving.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <unistd.h>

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

TEST(SignedStop, lockingTheLoginSessionEndsTheService) {
    MockLogind logind;
    if (!logind.ready() || !logind.addSession("s5", ::geteuid())) GTEST_SKIP() << "no dbus-daemon or python3-dbusmock";
    ToldService service({{"DBUS_SYSTEM_BUS_ADDRESS", logind.address()}, {"XDG_SESSION_ID", "s5"}});
    ASSERT_TRUE(service.process->started()) << service.home.logText();
    for (int i = 0; i < 50 && !service.home.logContains("Session watching: "); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(logind.lock("s5"));
    expectEndedThroughFinal(service, "Receive windows lock signal");
}

} // namespace
} // namespace kora::test
