// The listeners' TLS as outside clients see it: only TLS 1.2 and 1.3, no SHA-1
// signatures, and a server certificate that the local authority vouches for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RequestCoding.h"
#include "ServiceCalls.h"
#include "ServiceProcess.h"
#include "ToolRun.h"

namespace kora::test {
namespace {

// Each test gets its own freshly started service, and SetUp stops the test with the service log if
// the process did not come up.
class ServiceTls : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(service.process.started()) << service.home.logText(); }

    // The first listener port as text, for building tool command lines.
    std::string port() const { return std::to_string(service.process.ports()[0]); }
    // The authority file of this service; the clients below use it as their only trust anchor
    // where they are given it.
    std::string authority() const { return service.process.authorityFile().string(); }

    TestService service;
};

TEST_F(ServiceTls, acceptsOnlyTls12And13WithoutSha1Signatures) {
    // The client is allowed every old version and algorithm, so a refusal is the server's.
    const struct {
        std::vector<std::string> options;
        const char* acceptedAs; // nullptr: the handshake must fail
    } cases[] = {
        {{"-tls1"}, nullptr},
        {{"-tls1_1"}, nullptr},
        {{"-tls1_2", "-sigalgs", "RSA+SHA1:ECDSA+SHA1"}, nullptr},
        {{"-tls1_2"}, "TLSv1.2"},
        {{"-tls1_3"}, "TLSv1.3"},
    };
    for (const auto& tlsCase : cases) {
        // With -verify_return_error, a failed certificate check ends the handshake, so an accepted
        // case also proves the certificate chains to the authority and names 127.0.0.1. The -brief
        // output carries the "Protocol version:" line that the accepted cases search for.
        std::vector<std::string> argv{"openssl", "s_client", "-connect", "127.0.0.1:" + port(), "-CAfile", authority(),
                                      "-verify_return_error", "-verify_ip", "127.0.0.1", "-brief",
                                      "-cipher", "DEFAULT@SECLEVEL=0"};
        // The case's options go last, so they choose the version and signature algorithms.
        argv.insert(argv.end(), tlsCase.options.begin(), tlsCase.options.end());
        std::string optionText;
        // The trace labels a failure with its case, e.g. "-tls1_2 -sigalgs RSA+SHA1:ECDSA+SHA1 ".
        for (const auto& option : tlsCase.options) optionText += option + " ";
        SCOPED_TRACE(optionText);
        const ToolResult run = runTool(argv);
        if (tlsCase.acceptedAs != nullptr) {
            EXPECT_EQ(run.exitCode, 0) << run.output;
            // For the "-tls1_3" case this looks for "Protocol version: TLSv1.3" in the output.
            EXPECT_NE(run.output.find(std::string("Protocol version: ") + tlsCase.acceptedAs), std::string::npos)
                << run.output;
        } else {
            // A refused case needs both a nonzero exit and no "CONNECTION ESTABLISHED" line.
            EXPECT_NE(run.exitCode, 0) << run.output;
            EXPECT_EQ(run.output.find("CONNECTION ESTABLISHED"), std::string::npos) << run.output;
        }
    }
}

// Each priority string limits gnutls-cli to one version: TLS 1.1 must be refused, and TLS 1.2 must
// be accepted, which shows the same client setup can complete a handshake. The "localhost" host
// name is checked against the server certificate.
TEST_F(ServiceTls, refusesTls11FromAGnuTlsClient) {
    const struct {
        const char* priority;
        bool accepted;
    } cases[] = {{"NORMAL:-VERS-ALL:+VERS-TLS1.1", false}, {"NORMAL:-VERS-ALL:+VERS-TLS1.2", true}};
    for (const auto& tlsCase : cases) {
        SCOPED_TRACE(tlsCase.priority);
        const ToolResult run = runTool({"gnutls-cli", "--x509cafile", authority(), "--priority", tlsCase.priority,
                                        "-p", port(), "localhost"});
        // The completion message and the exit status must both match the expected outcome.
        EXPECT_EQ(run.output.find("Handshake was completed") != std::string::npos, tlsCase.accepted) << run.output;
        EXPECT_EQ(run.exitCode == 0, tlsCase.accepted) << run.output;
    }
}

TEST_F(ServiceTls, curlTrustsTheServerThroughTheLocalAuthorityOnly) {
    // A TestEcho call encoded as the form parameter, so a trusted request gets a full answer.
    const std::string body = postParameter(jsonObject(testAdapterRequest("TestEcho", "KoraTestAdapter", {{"text", "x"}})));
    std::vector<std::string> argv{"curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}",
                                  "-H", std::string("Origin: ") + kPageOrigin, "-H",
                                  "Content-Type: application/x-www-form-urlencoded", "--data-binary", body,
                                  "https://localhost:" + port() + "/"};

    // The first run has no --cacert and uses curl's default trust; the test requires it to fail
    // verification.
    const ToolResult withoutAuthority = runTool(argv);
    EXPECT_EQ(withoutAuthority.exitCode, 60) << withoutAuthority.output; // peer certificate not verified

    // Inserting right after "curl" adds the authority to the same command and changes nothing
    // else.
    argv.insert(argv.begin() + 1, {"--cacert", authority()});
    const ToolResult trusted = runTool(argv);
    EXPECT_EQ(trusted.exitCode, 0) << trusted.output;
    // With -o /dev/null and -w %{http_code}, the output is only the status code.
    EXPECT_EQ(trusted.output, "200");
}

} // namespace
} // namespace kora::test
