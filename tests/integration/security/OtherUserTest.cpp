// Another user of the machine (nobody) against the user's running service: its
// connections are closed before TLS and each refused uid is logged once; a second
// service of that user, started while the first holds the fixed ports, and --doctor say
// whose the ports are; many connections of the user's own cannot run the service out
// of descriptors.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ServiceCalls.h"
#include "ServiceProcess.h"
#include "ToolRun.h"
#include "UniqueDescriptor.h"

namespace kora::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRefusalLine = "Connection refused, it belongs to another user: uid 65534";

std::vector<std::string> asNobody(std::vector<std::string> command) {
    command.insert(command.begin(), {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"});
    return command;
}

std::size_t countOf(const std::string& text, const std::string& piece) {
    std::size_t count = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++count;
    return count;
}

// A page's request that opens a session (through the test adapter).
std::string echoRequest() {
    return jsonObject(testAdapterRequest("TestEcho", "KoraTestAdapter", {{"text", "own page"}}));
}

// The log once the start-up's last lines (some come from threads) are written: unchanged
// for 300 ms, or after 3 s.
std::string settledLog(const ServiceProcess& service) {
    std::string log = service.logText();
    for (int check = 0; check < 10; ++check) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::string now = service.logText();
        if (now == log) break;
        log = std::move(now);
    }
    return log;
}

class OtherUser : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    }
};

TEST_F(OtherUser, isRefusedBeforeTlsAndLoggedOncePerUid) {
    TestService service;
    ASSERT_TRUE(service.process.started());
    const std::string body = postParameter(echoRequest());
    const std::string port = std::to_string(service.process.ports()[0]);
    const struct {
        const char* name;
        std::vector<std::string> command;
    } cases[] = {
        {"a page's session request over IPv4",
         {"curl", "-sS", "-k", "--max-time", "10", "-H", "Origin: https://localhost", "-d", body,
          "https://127.0.0.1:" + port + "/"}},
        {"a page's session request over IPv6",
         {"curl", "-sS", "-k", "--max-time", "10", "-H", "Origin: https://localhost", "-d", body,
          "https://[::1]:" + port + "/"}},
        {"a bare TLS handshake over IPv4", {"openssl", "s_client", "-connect", "127.0.0.1:" + port}},
        {"a bare TLS handshake over IPv6", {"openssl", "s_client", "-connect", "[::1]:" + port}},
    };
    const std::size_t linesBefore = countOf(settledLog(service.process), "\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int attempt = 0; attempt < 3; ++attempt) {
            const ToolResult run = runTool(asNobody(c.command));
            EXPECT_NE(run.exitCode, 0) << run.output;
            EXPECT_EQ(run.output.find("SessionID"), std::string::npos) << run.output;
            EXPECT_EQ(run.output.find("BEGIN CERTIFICATE"), std::string::npos) << "the handshake began: " << run.output;
        }
    }

    // Twelve refused connections, one line: the refusal of uid 65534.
    EXPECT_EQ(countOf(service.process.logText(), "\n"), linesBefore + 1) << service.process.logText();

    // The user's own page is served as before, and its connection is not logged.
    const Answer own = post(service.process, echoRequest());
    EXPECT_EQ(own.result(), "own page");
    EXPECT_TRUE(own.has("SessionID"));
    const std::string log = service.process.logText();
    EXPECT_EQ(countOf(log, kRefusalLine), 1u) << log;
    EXPECT_EQ(countOf(log, "Connection refused"), 1u) << log;
}

// The home of a service of nobody's: everything in it nobody's own.
void giveToNobody(const fs::path& root) {
    ASSERT_EQ(runTool({"chown", "-R", "nobody:nogroup", root.string()}).exitCode, 0);
}

// The service program run as nobody in the home, on the ports (the program is the
// first service's own).
std::vector<std::string> inHome(const ServiceProcess& first, const ServiceHome& home,
                                const std::vector<std::string>& arguments) {
    const auto& ports = first.ports();
    std::vector<std::string> command{
        "env",
        "HOME=" + home.root().string(),
        "KORAVELTRA_DATA_DIR=" + home.dataRoot().string(),
        "KORAVELTRA_SYSCONF_DIR=" + home.sysconfFolder().string(),
        "KORAVELTRA_LOCK_DIR=" + home.root().string(),
        "KORAVELTRA_DUMP_DIR=" + home.root().string(),
        "XDG_RUNTIME_DIR=" + home.runtimeFolder().string(),
        "KORAVELTRA_PORTS=port=" + std::to_string(ports[0]) + " " + std::to_string(ports[1]) + " " +
            std::to_string(ports[2]),
        fs::read_symlink("/proc/" + std::to_string(first.pid()) + "/exe").string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return asNobody(command);
}

TEST_F(OtherUser, aSecondUsersServiceAndDoctorSayWhoHoldsThePorts) {
    TestService first;
    ASSERT_TRUE(first.process.started());
    ServiceHome second;
    giveToNobody(second.root());

    const ToolResult service = runTool(inHome(first.process, second, {}));
    EXPECT_EQ(service.exitCode, 0);
    EXPECT_NE(service.output.find("held by another user's KoraVeltra service (uid 0)"), std::string::npos)
        << service.output;
    const std::string log = second.logText();
    EXPECT_NE(log.find("The ports are held by another user's KoraVeltra: uid 0"), std::string::npos) << log;
    EXPECT_NE(log.find("KoraVeltra initialization: Fail"), std::string::npos) << log;

    const ToolResult doctor = runTool(inHome(first.process, second, {"--doctor"}));
    for (const int port : first.process.ports())
        EXPECT_NE(doctor.output.find("port " + std::to_string(port)), std::string::npos) << doctor.output;
    EXPECT_EQ(countOf(doctor.output, "held by another user's service (uid 0)"), 3u) << doctor.output;

    // The first user's service went on serving throughout.
    EXPECT_EQ(post(first.process, echoRequest()).result(), "own page");
}

// A plain TCP connection to the port on the loop-back address of the family.
UniqueDescriptor connectTo(int port, bool ipv6) {
    UniqueDescriptor fd(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (ipv6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(static_cast<uint16_t>(port));
        address.sin6_addr = in6addr_loopback;
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) fd.reset();
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) fd.reset();
    }
    return fd;
}

int openDescriptors(pid_t pid) {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) ++count;
    return count;
}

TEST_F(OtherUser, theUsersOwnConnectionsCannotRunTheServiceOutOfDescriptors) {
    // 400 descriptors: 256 kept for the service's own files, 144 for the connections of
    // all six listeners together. Each listener alone would stay under 144 with the
    // connections below; all of them together would take every descriptor.
    ServiceHome home;
    ServiceOptions options;
    options.launcher = {"prlimit", "--nofile=400:400", "--"};
    ServiceProcess service(home, options);
    ASSERT_TRUE(service.started());
    std::vector<UniqueDescriptor> held;
    for (int round = 0; round < 80; ++round)
        for (const int port : service.ports())
            for (const bool ipv6 : {false, true})
                if (auto fd = connectTo(port, ipv6)) held.push_back(std::move(fd));
    ASSERT_GT(held.size(), 400u);
    std::this_thread::sleep_for(std::chrono::seconds(1)); // the service accepts what it takes
    EXPECT_TRUE(service.running());
    // The connections take what the budget gives them, and the reserve stays free.
    EXPECT_LT(openDescriptors(service.pid()), 300) << "of 400";
    held.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // and sees them closed

    const Answer answer = post(service, echoRequest());
    EXPECT_EQ(answer.result(), "own page");
    EXPECT_EQ(countOf(service.logText(), "Connection limit reached"), 1u);
}

} // namespace
} // namespace kora::test
