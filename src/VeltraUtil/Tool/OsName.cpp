// getOSType and getOSName: the operating-system bits and their names.
#include <array>
#include <string_view>

#include "VeltraUtil/Tool.h"
#include "platform/OsInfo.h"

namespace {

struct OsVersion {
    unsigned bit;
    std::string_view name;
};

// The Windows versions, lowest bit first.
constexpr std::array<OsVersion, 16> kWindowsVersions{{
    {0x1, "WindowsXP"},
    {0x2, "WindowsXPx64"},
    {0x4, "WindowsServer2003"},
    {0x8, "WindowsHomeServer"},
    {0x10, "WindowsServer2003R2"},
    {0x20, "WindowsVista"},
    {0x40, "WindowsServer2008"},
    {0x80, "WindowsServer2008R2"},
    {0x100, "Windows7"},
    {0x200, "WindowsServer2012"},
    {0x400, "Windows8"},
    {0x800, "WindowsServer2012R2"},
    {0x1000, "Windows8.1"},
    {0x2000, "WindowsServer2016"},
    {0x4000, "Windows10"},
    {0x8000, "Windows11"},
}};

constexpr std::string_view kUnknownOs = "UnknowOS";

} // namespace

// The result is always the Linux bit plus the 32- or 64-bit bit, as the platform reports; no
// Windows bit is ever set here.
unsigned getOSType() { return kOsLinux | (kora::platform::is64BitArchitecture() ? kOs64Bit : kOs32Bit); }

std::string getOSName(unsigned osType) {
    // Windows bits are checked first, in table order, so when several are set the lowest wins:
    // osType 0x4100 gives "Windows7".
    for (const OsVersion& version : kWindowsVersions) {
        if ((osType & version.bit) != 0) return std::string(version.name);
    }
    // The Linux bit leads to the system's pretty name only when no Windows bit is set; anything
    // else yields the unknown-OS text.
    if ((osType & kOsLinux) != 0) return kora::platform::osPrettyName();
    return std::string(kUnknownOs);
}
