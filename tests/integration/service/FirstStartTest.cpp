// A service that finds no TLS credentials in its working folder makes them at its first
// start, keeps the key private, and serves a certificate its new authority vouches for.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "FileModes.h"
#include "RequestCoding.h"
#include "ServiceCalls.h"
#include "ServiceProcess.h"
#include "ToolRun.h"

namespace kora::test {
namespace {

TEST(ServiceFirstStart, makesItsCredentialsAndServesACertificateItsAuthorityVouchesFor) {
    ServiceHome home;
    std::filesystem::remove_all(home.workingFolder() / "tls");
    ServiceProcess service(home);
    ASSERT_TRUE(service.started()) << home.logText();
    const std::filesystem::path tls = home.workingFolder() / "tls";
    EXPECT_EQ(permissionsOf(tls / "localhost-ecdsa.key"), 0600u);

    const std::string body = postParameter(jsonObject(testAdapterRequest("TestEcho", "KoraTestAdapter", {{"text", "x"}})));
    const ToolResult run = runTool({"curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "--cacert",
                                    service.authorityFile().string(), "-H", std::string("Origin: ") + kPageOrigin,
                                    "--data-binary", body,
                                    "https://localhost:" + std::to_string(service.ports()[0]) + "/"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "200");

    // The RSA certificate of the set is made after the service began to serve; it lands
    // beside the served one, from the same authority.
    for (int i = 0; i < 600 && !home.logContains("Server certificate: Created"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(home.logContains("Server certificate: Created")) << home.logText();
    EXPECT_EQ(permissionsOf(tls / "localhost-rsa.key"), 0600u);
    const std::string authority = service.authorityFile().string();
    for (const char* certificate : {"localhost-ecdsa.crt", "localhost-rsa.crt"}) {
        const ToolResult verified = runTool({"openssl", "verify", "-CAfile", authority, (tls / certificate).string()});
        EXPECT_EQ(verified.exitCode, 0) << certificate << ": " << verified.output;
    }
}

} // namespace
} // namespace kora::test
