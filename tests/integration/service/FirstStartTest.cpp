// A service that finds no TLS credentials in its working folder makes them at its first
// start, keeps the key private, and serves a certificate its new authority vouches for.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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
    EXPECT_TRUE(home.logContains("Server certificate: Created"));
    EXPECT_EQ(permissionsOf(home.workingFolder() / "tls" / "localhost-ecdsa.key"), 0600u);

    const std::string body = postParameter(jsonObject(testAdapterRequest("TestEcho", "KoraTestAdapter", {{"text", "x"}})));
    const ToolResult run = runTool({"curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "--cacert",
                                    service.authorityFile().string(), "-H", std::string("Origin: ") + kPageOrigin,
                                    "--data-binary", body,
                                    "https://localhost:" + std::to_string(service.ports()[0]) + "/"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "200");
}

} // namespace
} // namespace kora::test
