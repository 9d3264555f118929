// An outside scanner's view of a listener: only TLS 1.2 and 1.3, no SHA-1 signature
// algorithm, no weak suite.
#include <cctype>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "ServiceProcess.h"
#include "ToolRun.h"

namespace kora::test {
namespace {

// Runs sslscan against the first listener port, allowing up to 120 seconds, and judges only its
// text output.
TEST(TlsScan, listenerOffersOnlyModernProtocolsSuitesAndSignatures) {
    TestService service;
    ASSERT_TRUE(service.process.started()) << service.home.logText();
    const auto scan = runTool({"sslscan", "--no-colour", "--show-sigs", "--no-heartbleed",
                               "127.0.0.1:" + std::to_string(service.process.ports()[0])},
                              std::chrono::seconds(120));
    ASSERT_EQ(scan.exitCode, 0) << scan.output;
    const std::string& text = scan.output;
    // Each old protocol must be followed by whitespace and "disabled"; the whitespace pattern
    // absorbs the column padding in sslscan's table.
    for (const char* version : {"SSLv2", "SSLv3", "TLSv1.0", "TLSv1.1"})
        EXPECT_TRUE(std::regex_search(text, std::regex(std::string(version) + "\\s+disabled"))) << version << "\n" << text;
    for (const char* version : {"TLSv1.2", "TLSv1.3"})
        EXPECT_TRUE(std::regex_search(text, std::regex(std::string(version) + "\\s+enabled"))) << version << "\n" << text;

    // Every accepted suite line, and every signature algorithm line the server accepts.
    std::smatch found;
    // Matches lines such as "Accepted TLSv1.2 256 bits SUITE". Group 2 is the suite name, which is
    // searched for substrings of the weak families listed.
    const std::regex accepted(R"((Preferred|Accepted)\s+TLSv1\.[23]\s+\d+ bits\s+(\S+))");
    int suites = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), accepted); it != std::sregex_iterator(); ++it) {
        ++suites;
        const std::string suite = (*it)[2];
        for (const char* weak : {"NULL", "EXP", "RC4", "DES-CBC3", "3DES", "ADH", "AECDH", "anon", "MD5"})
            EXPECT_EQ(suite.find(weak), std::string::npos) << suite;
    }
    // Requires at least one matched suite, so an empty or reformatted output cannot pass by
    // matching nothing.
    EXPECT_GT(suites, 0) << text;
    // The signature algorithms the server signs its handshakes with.
    const auto section = text.find("Server Signature Algorithm");
    ASSERT_NE(section, std::string::npos) << text;
    // The section ends at the certificate heading. If that heading is missing, the count passed to
    // substr runs past the end, and substr keeps the rest of the text.
    const auto sectionEnd = text.find("SSL Certificate", section);
    const std::string signatures = text.substr(section, sectionEnd - section);
    const std::regex signatureLine(R"(TLSv1\.[23]\s+(\S+))");
    int offered = 0;
    for (auto it = std::sregex_iterator(signatures.begin(), signatures.end(), signatureLine);
         it != std::sregex_iterator(); ++it) {
        ++offered;
        std::string name = (*it)[1];
        // Lowercased so that SHA1 in any capitalisation is caught.
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(name.find("sha1"), std::string::npos) << "SHA-1 signature algorithm offered: " << name;
    }
    // Requires at least one signature line, as with the suites above.
    EXPECT_GT(offered, 0) << signatures;
}

} // namespace
} // namespace kora::test
