/*
 * Builds a throwaway sysfs tree and points the token scanner at it through KORAVELTRA_SYSFS_ROOT.
 * The tests then check how countTokens and tokenDeviceDisabled match KnownToken rows against each
 * device's idVendor, idProduct and authorized files. Every test makes its own FakeSysfs, so the
 * tree and the variable last exactly as long as that test. The tree holds one matching authorized
 * device, a device of the same vendor that is switched off and reached only through a symbolic
 * link, a device of another vendor, and an interface entry with no idVendor.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LxSCUtil/UsbTokens.h"
#include "TempFolder.h"

using kora::scard::KnownToken;
using kora::test::ScopedEnv;
using kora::test::TempFolder;

namespace {

// A sysfs tree with three USB devices, an interface entry (no idVendor) and a device
// reached through a symbolic link, as /sys/bus/usb/devices holds them.
class FakeSysfs {
  public:
    // The ScopedEnv initializer can use root_.path() because members are built in declaration
    // order and root_ is declared before env_. The same order destroys env_ first, so the variable
    // is restored before the folder goes.
    FakeSysfs() : env_("KORAVELTRA_SYSFS_ROOT", root_.path().string()) {
        const auto devices = root_.path() / "bus/usb/devices";
        addDevice(devices / "1-1", "0a5c\n", "5801\n", "1\n");
        // The real folder sits outside bus/usb/devices and is linked in below, so it is only found
        // if the scan follows symbolic links.
        addDevice(root_.path() / "devices/1-2", "0A5C\n", "1234\n", "0\n"); // upper case, switched off
        std::filesystem::create_symlink(root_.path() / "devices/1-2", devices / "1-2");
        addDevice(devices / "usb2", "1d6b\n", "0002\n", "1\n");
        std::filesystem::create_directories(devices / "1-1:1.0");
        write(devices / "1-1:1.0/bInterfaceClass", "0b\n");
    }

  private:
    static void write(const std::filesystem::path& file, const std::string& text) {
        std::ofstream(file) << text;
    }
    static void addDevice(const std::filesystem::path& folder, const char* vendor, const char* product,
                          const char* authorized) {
        std::filesystem::create_directories(folder);
        write(folder / "idVendor", vendor);
        write(folder / "idProduct", product);
        write(folder / "authorized", authorized);
    }

    // Must stay declared above env_: the environment variable names this folder's path.
    TempFolder root_;
    ScopedEnv env_;
};

// The match texts use the vid_/pid_ form: one row matches the vendor alone, one matches vendor and
// product, and the absent row matches no device in the tree.
constexpr KnownToken kVendorRow{"vendor row", "vid_0a5c", "provider", "USB"};
constexpr KnownToken kProductRow{"product row", "vid_0a5c&pid_5801", "provider", "USB"};
constexpr KnownToken kAbsentRow{"absent row", "vid_ffff", "provider", "HID"};

} // namespace

// Counts are summed per row, not per device. Device 1-1 matches both the vendor row and the
// product row, so the three-row case gives 2. The switched-off 1-2 adds nothing even though its
// vendor matches.
TEST(UsbTokens, eachDeviceCountsOnceForEveryRowItMatches) {
    FakeSysfs sysfs;
    const struct {
        std::vector<KnownToken> rows;
        int count;
    } cases[] = {
        {{kVendorRow}, 1},  // the vendor's switched-off device is not there for the user
        {{kProductRow}, 1}, // only the product
        {{kVendorRow, kProductRow, kAbsentRow}, 2},
        {{kAbsentRow}, 0},
        {{}, 0},
    };
    // The row count goes into the failure message because the cases have no names of their own.
    for (const auto& c : cases)
        EXPECT_EQ(kora::scard::countTokens(c.rows), c.count) << c.rows.size() << " rows";
}

TEST(UsbTokens, aSwitchedOffMatchingDeviceIsReported) {
    FakeSysfs sysfs;
    const KnownToken vendor[] = {kVendorRow};
    const KnownToken product[] = {kProductRow};
    // The disabled device's vendor is written in upper case, so this result of 1 also shows that
    // vendor matching ignores case.
    EXPECT_EQ(kora::scard::tokenDeviceDisabled(vendor), 1);
    EXPECT_EQ(kora::scard::tokenDeviceDisabled(product), 0); // the switched-off device is another product
}

// A missing root is treated like a tree with no devices: both calls give 0 rather than an error.
TEST(UsbTokens, aMissingSysfsTreeHasNoDevices) {
    TempFolder empty;
    ScopedEnv env("KORAVELTRA_SYSFS_ROOT", (empty.path() / "absent").string());
    const KnownToken rows[] = {kVendorRow};
    EXPECT_EQ(kora::scard::countTokens(rows), 0);
    EXPECT_EQ(kora::scard::tokenDeviceDisabled(rows), 0);
}
