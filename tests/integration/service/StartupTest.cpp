// Start-up: the six loop-back listeners on the configured ports, ports already taken,
// and the warning of a start after a crash.
#include <gtest/gtest.h>

#include <string>

#include "HttpsClient.h"
#include "LogText.h"
#include "LoopbackPorts.h"
#include "ServiceProcess.h"

namespace kora::test {
namespace {

// The address already carries its separator. ("[::1]:", 8443, "Success") gives "KoraVeltra at
// [::1]:8443 launch state: Success".
std::string launchLine(const std::string& address, int port, const std::string& state) {
    return "KoraVeltra at " + address + std::to_string(port) + " launch state: " + state;
}

// Overrides only the three ports and keeps every other option at its default.
ServiceOptions onPorts(const std::array<int, 3>& ports) {
    ServiceOptions options;
    options.ports = ports;
    return options;
}

TEST(ServiceStartup, listensOnEveryPortOnBothLoopbackAddresses) {
    TestService service;
    ASSERT_TRUE(service.process.started()) << service.home.logText();
    const auto& ports = service.process.ports();
    const std::string log = service.home.logText();
    EXPECT_NE(log.find("Support port: " + std::to_string(ports[0]) + " " + std::to_string(ports[1]) + " " +
                       std::to_string(ports[2])),
              std::string::npos);
    EXPECT_EQ(log.find("Detected Veltra crash"), std::string::npos) << "a normal start is no crash";

    for (const int port : ports) {
        for (const auto& [address, logged] : {std::pair{"127.0.0.1", "127.0.0.1:"}, std::pair{"::1", "[::1]:"}}) {
            SCOPED_TRACE(std::string(address) + " " + std::to_string(port));
            EXPECT_NE(log.find(launchLine(logged, port, "Success")), std::string::npos);
            HttpsClient client(service.process.authorityFile(), address, port);
            EXPECT_TRUE(client.connect()) << client.lastError();
        }
    }
}

TEST(ServiceStartup, skipsATakenPortAndStartsOnTheOthers) {
    const auto ports = chooseFreePorts();
    const HeldPort taken(ports[1]);
    ASSERT_TRUE(taken.held());

    ServiceHome home;
    ServiceProcess service(home, onPorts(ports));
    ASSERT_TRUE(service.started()) << home.logText();
    const std::string log = home.logText();
    // The held port gets two "in use" lines, one per loopback address. The other two ports still
    // start on both addresses.
    EXPECT_EQ(occurrences(log, "Detect port " + std::to_string(ports[1]) + " state: In use, try next port"), 2U);
    EXPECT_EQ(log.find(launchLine("127.0.0.1:", ports[1], "Success")), std::string::npos);
    for (const int port : {ports[0], ports[2]}) {
        EXPECT_NE(log.find(launchLine("127.0.0.1:", port, "Success")), std::string::npos) << port;
        EXPECT_NE(log.find(launchLine("[::1]:", port, "Success")), std::string::npos) << port;
    }
    HttpsClient client(service.authorityFile(), "127.0.0.1", ports[2]);
    EXPECT_TRUE(client.connect()) << client.lastError();
}

// With all three ports held, initialisation fails and the process exits with code 0, logging no
// successful launch.
TEST(ServiceStartup, endsWithExitCodeZeroWhenEveryPortIsTaken) {
    const auto ports = chooseFreePorts();
    const HeldPort first(ports[0]), second(ports[1]), third(ports[2]);
    ASSERT_TRUE(first.held() && second.held() && third.held());

    ServiceHome home;
    ServiceProcess service(home, onPorts(ports));
    EXPECT_EQ(service.waitForExit(std::chrono::seconds(20)), 0);
    EXPECT_TRUE(home.logContains("KoraVeltra initialization: Fail")) << home.logText();
    EXPECT_FALSE(home.logContains("launch state: Success"));
}

// The first argument is an attempt number. "1" makes the service log a crash warning at start, and
// "0" does not.
TEST(ServiceStartup, warnsOfACrashWhenStartedWithAnAttemptNumberOtherThanZero) {
    const struct {
        const char* argument;
        bool warned;
    } cases[] = {{"1", true}, {"0", false}};
    for (const auto& startCase : cases) {
        SCOPED_TRACE(startCase.argument);
        ServiceOptions options;
        options.arguments = {startCase.argument};
        TestService service(options);
        ASSERT_TRUE(service.process.started());
        EXPECT_EQ(service.home.logContains("Detected Veltra crash"), startCase.warned);
    }
}

} // namespace
} // namespace kora::test
