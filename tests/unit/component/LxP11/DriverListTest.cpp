/*
 * Checks how the driver list is built from the driver folder and the chosen name, and which files
 * LxXP11_CheckLibrary accepts. The fixture points KORAVELTRA_PKCS11_DIR at its own new folder and
 * resets the driver settings before and after each test, so a setDriverName in one test does not
 * carry into the next.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MissingTool.h"
#include "LxP11/DriverList.h"
#include "LxP11/LxP11Codes.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace kora::p11;

// Each test starts from the default settings and leaves them so.
class DriverSettingsTest : public testing::Test {
protected:
    // folder_ is declared before pkcs11Dir_, so it is constructed first and its path is ready when
    // the environment value is made from it.
    DriverSettingsTest() : pkcs11Dir_("KORAVELTRA_PKCS11_DIR", (folder_ / "pkcs11").string()) {
        fs::create_directories(folder_ / "pkcs11");
        resetDriverSettings();
    }
    ~DriverSettingsTest() override { resetDriverSettings(); }

    kora::test::TempFolder folder_;
    kora::test::ScopedEnv pkcs11Dir_;
};

TEST_F(DriverSettingsTest, defaultListTriesFolderThenBareNameForEveryDefaultDriver) {
    const auto list = driverList();
    const auto& names = defaultDriverNames();
    // Each default name gives two entries, the folder path first and then the bare name: with
    // names a.so and b.so the list is folder/a.so, a.so, folder/b.so, b.so.
    ASSERT_EQ(list.size(), 2 * names.size());
    const std::string folder = (folder_ / "pkcs11").string() + "/";
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(list[2 * i], folder + names[i]);
        EXPECT_EQ(list[2 * i + 1], names[i]);
    }
    EXPECT_EQ(names.front(), "idoPKCS.so");
    EXPECT_EQ(names.back(), "opensc-pkcs11.so");
}

TEST_F(DriverSettingsTest, chosenDriverReplacesTheDefaultsAndEmptyNameRestoresThem) {
    setDriverName("vendor.so");
    EXPECT_EQ(driverList(), (std::vector<std::string>{(folder_ / "pkcs11").string() + "/vendor.so", "vendor.so"}));
    setDriverName("");
    EXPECT_EQ(driverList().size(), 2 * defaultDriverNames().size());
}

struct CheckCase {
    const char* name;
    std::string fileName;
    int expected;
};

TEST_F(DriverSettingsTest, checkLibraryAcceptsOnlyLoadableDriversWithTheRequiredExports) {
    const fs::path plugins = KV_TEST_P11_PLUGIN_DIR;
    fs::copy_file(plugins / "FakeDriver.so", folder_ / "pkcs11" / "OnlyInDriverFolder.so");

    // The first case passes only because FakeDriver.so was copied into the driver folder above, so
    // a bare name that is found there shows the folder is searched. A library that loads but lacks
    // the required exports gives kArgumentsBad, while a missing file or a file that is not a
    // library gives kDriverNotLoadable.
    const CheckCase cases[] = {
        {"driverFoundOnlyInTheDriverFolder", "OnlyInDriverFolder.so", 0},
        {"fullPathToADriver", plugins / "FakeDriver.so", 0},
        {"libraryWithoutTheExports", plugins / "NotADriver.so", kArgumentsBad},
        {"missingFile", "NoSuchDriver.so", kDriverNotLoadable},
        {"notALibrary", "/etc/hostname", kDriverNotLoadable},
    };
    for (const auto& c : cases) EXPECT_EQ(LxXP11_CheckLibrary(c.fileName.c_str()), c.expected) << c.name;
    EXPECT_EQ(LxXP11_CheckLibrary(""), kDriverNotLoadable);
    EXPECT_EQ(LxXP11_CheckLibrary(nullptr), kDriverNotLoadable);
}

TEST_F(DriverSettingsTest, checkLibraryAcceptsTheRealSoftTokenDriver) {
    const fs::path softToken = "/usr/lib/softhsm/libsofthsm2.so";
    if (!fs::exists(softToken)) KV_SKIP_MISSING_TOOL("softhsm2 is not installed");
    EXPECT_EQ(LxXP11_CheckLibrary(softToken.c_str()), 0);
}

} // namespace
