/*
 * Checks that osPrettyName reads PRETTY_NAME from the os-release file named by
 * KORAVELTRA_OS_RELEASE, removing double or single quotes, backslash escapes and a trailing
 * carriage return, and that it gives "Linux" when the key is only in a comment, absent, or the
 * file is empty or missing.
 */
#include "platform/OsInfo.h"

#include <fstream>

#include <gtest/gtest.h>

#include "TempFolder.h"

namespace kora::platform {
namespace {

using test::ScopedEnv;
using test::TempFolder;

TEST(OsInfo, prettyNameIsReadFromOsReleaseWithoutQuotes) {
    TempFolder temp;
    const std::pair<const char*, const char*> cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME='Single Quoted 1.0'\n", "Single Quoted 1.0"},
        {"PRETTY_NAME=Bare\r\n", "Bare"},
        {"PRETTY_NAME=\"Escaped \\\"Edition\\\"\"\n", "Escaped \"Edition\""},
        {"# PRETTY_NAME=\"Commented\"\nNAME=Other\n", "Linux"},
        {"", "Linux"},
    };
    const std::string file = (temp / "os-release").string();
    ScopedEnv release("KORAVELTRA_OS_RELEASE", file);
    for (const auto& [content, expected] : cases) {
        // Truncated each time so no earlier case's content remains.
        std::ofstream(file, std::ios::trunc) << content;
        EXPECT_EQ(osPrettyName(), expected) << content;
    }
}

TEST(OsInfo, missingOsReleaseGivesLinux) {
    TempFolder temp;
    ScopedEnv release("KORAVELTRA_OS_RELEASE", (temp / "missing").string());
    EXPECT_EQ(osPrettyName(), "Linux");
}

#if defined(__x86_64__) || defined(__aarch64__)
// Only built where the compiler targets a 64-bit architecture.
TEST(OsInfo, thisMachineIs64Bit) { EXPECT_TRUE(is64BitArchitecture()); }
#endif

} // namespace
} // namespace kora::platform
