// `KoraVeltra --install-cert` beside a running service: the service serves the set the
// install leaves (kept or made anew) from its next connection, keeps the sessions pages
// opened before, and every NSS database the install filled verifies what it presents.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "MissingTool.h"
#include "RequestCoding.h"
#include "ServiceCalls.h"
#include "ServiceProcess.h"
#include "ToolRun.h"

namespace kora::test {
namespace {

namespace fs = std::filesystem;

enum class SetAtInstall { sound, none, damaged };

// The certificate the service presents on the port, as PEM; empty when none came.
std::string presentedCertificate(int port) {
    const ToolResult shown = runTool({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port),
                                      "-servername", "localhost"});
    const auto begin = shown.output.find("-----BEGIN CERTIFICATE-----");
    const auto end = shown.output.find("-----END CERTIFICATE-----");
    if (begin == std::string::npos || end == std::string::npos) return {};
    return shown.output.substr(begin, end - begin) + "-----END CERTIFICATE-----\n";
}

std::string fingerprintOf(const fs::path& certificate) {
    return runTool({"openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", certificate.string()}).output;
}

TEST(TrustInstall, theRunningServiceServesTheSetTheInstallLeavesAndKeepsItsSessions) {
    if (runTool({"sh", "-c", "command -v certutil && command -v vfychain"}).exitCode != 0)
        KV_SKIP_MISSING_TOOL("certutil and vfychain are not installed (libnss3-tools)");
    const struct {
        SetAtInstall set;
        const char* printed;
    } cases[] = {
        {SetAtInstall::sound, "The existing credentials are sound and now trusted in "},
        {SetAtInstall::none, "the running service serves them from its next connection"},
        {SetAtInstall::damaged, "the running service serves them from its next connection"},
    };
    for (const auto& [set, printed] : cases) {
        SCOPED_TRACE(static_cast<int>(set));
        TestService service;
        ASSERT_TRUE(service.process.started()) << service.home.logText();
        const auto echo = [&](const std::string& text) {
            JsonMembers members = testAdapterRequest("TestEcho", "KoraTestAdapter", {{"SessionId", "TRUST001_SID"}});
            members.emplace_back("text", text);
            return post(service.process, jsonObject(members));
        };
        ASSERT_EQ(echo("before").result(), "before");
        const fs::path tls = service.home.workingFolder() / "tls";
        const std::string oldAuthority = fingerprintOf(service.home.authorityFile());
        if (set == SetAtInstall::none) fs::remove_all(tls);
        if (set == SetAtInstall::damaged) fs::remove(tls / "localhost-rsa.key");

        // A private HOME with a Firefox profile that was started once.
        const fs::path home = service.home.root() / "home";
        const fs::path profile = home / ".mozilla" / "firefox" / "t1.default-release";
        fs::create_directories(profile);
        ASSERT_EQ(runTool({"certutil", "-N", "--empty-password", "-d", "sql:" + profile.string()}).exitCode, 0);
        const ToolResult install = runTool(
            {"env", "HOME=" + home.string(), "KORAVELTRA_DATA_DIR=" + service.home.dataRoot().string(),
             "KORAVELTRA_SYSCONF_DIR=" + service.home.sysconfFolder().string(), KV_TEST_SERVICE_PROGRAM,
             "--install-cert"},
            std::chrono::seconds(120));
        ASSERT_EQ(install.exitCode, 0) << install.output;
        EXPECT_NE(install.output.find(printed), std::string::npos) << install.output;
        EXPECT_EQ(fingerprintOf(service.home.authorityFile()) != oldAuthority, set != SetAtInstall::sound);

        // What the service presents now verifies in NSS against each filled database.
        const fs::path presented = service.home.root() / "presented.crt";
        std::ofstream(presented) << presentedCertificate(service.process.ports()[0]);
        for (const fs::path& database : {home / ".pki" / "nssdb", profile}) {
            const ToolResult verified =
                runTool({"vfychain", "-d", "sql:" + database.string(), "-u", "1", "-a", presented.string()});
            EXPECT_EQ(verified.exitCode, 0) << database << "\n" << verified.output << install.output;
        }
        // The session opened before answers on a new connection checked against the new authority.
        EXPECT_EQ(echo("after").result(), "after") << service.home.logText();
        EXPECT_EQ(service.home.logContains("the set changed; new connections get the new one"),
                  set != SetAtInstall::sound);
    }
}

// A set caught half-written (server certificates replaced, the authority not yet) fails
// the check: the service goes on serving the set it has, and says why once.
TEST(TrustInstall, aHalfWrittenSetIsNotServed) {
    TestService service;
    ASSERT_TRUE(service.process.started()) << service.home.logText();
    const fs::path tls = service.home.workingFolder() / "tls";
    const fs::path before = service.home.root() / "before.crt";
    std::ofstream(before) << presentedCertificate(service.process.ports()[0]);
    for (const char* stem : {"localhost-ecdsa", "localhost-rsa"}) {
        const std::string key = (tls / (std::string(stem) + ".key")).string();
        const ToolResult made = runTool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                         "ec_paramgen_curve:P-384", "-nodes", "-keyout", key, "-subj", "/CN=localhost",
                                         "-days", "300", "-out", (tls / (std::string(stem) + ".crt")).string()});
        ASSERT_EQ(made.exitCode, 0) << made.output;
    }

    for (int connection = 0; connection < 3; ++connection) {
        const fs::path now = service.home.root() / "now.crt";
        std::ofstream(now) << presentedCertificate(service.process.ports()[0]);
        EXPECT_EQ(fingerprintOf(now), fingerprintOf(before));
    }
    const std::string log = service.home.logText();
    const std::string refusal = "the changed set is not used yet";
    const auto first = log.find(refusal);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(refusal, first + 1), std::string::npos) << "said once for the same files";
}

} // namespace
} // namespace kora::test
