/*
 * Tests the system information helpers. getOSName maps a type word of flag bits to a name, and
 * getOSType describes the running system. makeInstanceId and fillRandom produce random output, and
 * isPortInUse detects a loopback listener. For Linux names, the OS-release file is redirected
 * through KORAVELTRA_OS_RELEASE to a temporary file.
 */
#include <fstream>
#include <regex>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "TempFolder.h"
#include "VeltraUtil/Tool.h"

namespace {

using kora::test::ScopedEnv;
using kora::test::TempFolder;

TEST(SystemInfo, osNameOfTheLowestVersionBit) {
    TempFolder temp;
    std::ofstream(temp / "os-release") << "PRETTY_NAME=\"Test Linux 7 (quiet)\"\n";
    ScopedEnv release("KORAVELTRA_OS_RELEASE", (temp / "os-release").string());
    // The lowest set version bit decides the name: 0x101 holds 0x1 and 0x100, and 0x1 wins.
    // Architecture flags are not version bits, so kOs64Bit alone stays unknown, and a version bit
    // still wins over kOsLinux. Only kOsLinux without a version bit reads PRETTY_NAME from the
    // file, with its quotes removed.
    const std::pair<unsigned, const char*> cases[] = {
        {0x200100, "Windows7"},
        {0, "UnknowOS"},
        {kOs64Bit, "UnknowOS"},
        {0x1, "WindowsXP"},
        {0x101, "WindowsXP"},
        {0x10 | kOs32Bit, "WindowsServer2003R2"},
        {0x1000, "Windows8.1"},
        {0x4000, "Windows10"},
        {0x8000 | kOs64Bit, "Windows11"},
        {kOsLinux | kOs64Bit, "Test Linux 7 (quiet)"},
        {kOsLinux | 0x100, "Windows7"},
    };
    for (const auto& [type, expected] : cases) EXPECT_EQ(getOSName(type), expected) << std::hex << type;
}

TEST(SystemInfo, osTypeIsLinuxWithOneArchitectureBit) {
    const unsigned type = getOSType();
    // On Linux the low 16 bits hold no version bit, and exactly one of the two architecture bits
    // is set.
    EXPECT_EQ(type & 0xFFFFu, 0u);
    EXPECT_EQ(type & kOsLinux, kOsLinux);
    EXPECT_EQ(((type & kOs32Bit) != 0) + ((type & kOs64Bit) != 0), 1);
#if defined(__x86_64__)
    EXPECT_EQ(type, kOsLinux | kOs64Bit);
#endif
}

TEST(SystemInfo, instanceIdIsEightAlphabetCharactersAndSid) {
    const std::regex form("[0-9A-Z]{8}_SID");
    const std::string first = makeInstanceId();
    const std::string second = makeInstanceId();
    EXPECT_TRUE(std::regex_match(first, form)) << first;
    EXPECT_TRUE(std::regex_match(second, form)) << second;
    // Two calls in a row must give different ids.
    EXPECT_NE(first, second);
}

TEST(SystemInfo, fillRandomNeedsABuffer) {
    unsigned char bytes[64] = {};
    EXPECT_TRUE(fillRandom(bytes, sizeof bytes));
    // An all-zero buffer after filling 64 bytes counts as not filled; a null buffer is refused.
    EXPECT_NE(std::string(reinterpret_cast<char*>(bytes), sizeof bytes), std::string(sizeof bytes, '\0'));
    EXPECT_FALSE(fillRandom(nullptr, 4));
}

TEST(SystemInfo, portInUseSeesALoopbackListener) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zero port left by the value-initialisation lets the system pick a free port, which
    // getsockname then reads back.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(listen(fd, 1), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    EXPECT_TRUE(isPortInUse(ntohs(address.sin_port), false));
    close(fd);
}

} // namespace
