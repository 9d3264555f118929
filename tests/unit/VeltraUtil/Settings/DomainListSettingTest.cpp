#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TempFolder.h"
#include "VeltraUtil/DomainListSetting.h"

namespace {

namespace fs = std::filesystem;
using kora::readDomainListSetting;

// Tests that readDomainListSetting keeps the built-in list unless a setting file in the koraveltra
// folder under KORAVELTRA_SYSCONF_DIR is owned by root, cannot be written by others and has a
// non-empty first line. The fixture points that variable at a temporary folder and creates the
// subfolder, so each test only writes the file and calls the reader. Tests that need root
// ownership skip themselves when not run as root.
class DomainListSetting : public testing::Test {
protected:
    // folder_ is declared before sysconf_, so it already exists when its path is handed to
    // sysconf_; swapping the two fields would read the path of an unbuilt folder.
    DomainListSetting() : sysconf_("KORAVELTRA_SYSCONF_DIR", folder_.path().string()) {
        fs::create_directories(folder_ / "koraveltra");
    }
    fs::path settingFile() const { return folder_ / "koraveltra" / "component-allowed-domains"; }
    void writeSetting(const std::string& text, mode_t mode) {
        // The temporary stream closes, and so writes the text out, at the end of this statement,
        // before the mode is set.
        std::ofstream(settingFile()) << text;
        ::chmod(settingFile().c_str(), mode);
    }

    kora::test::TempFolder folder_;
    kora::test::ScopedEnv sysconf_;
};

TEST_F(DomainListSetting, withoutFileTheBuiltInListHolds) {
    EXPECT_EQ(readDomainListSetting(kora::kComponentDomainsFile, "localhost;127.0.0.1"), "localhost;127.0.0.1");
}

TEST_F(DomainListSetting, rootOwnedFileReplacesTheListWithItsFirstLine) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to own the file";
    // Blanks around the first line are trimmed, and every later line is dropped.
    writeSetting("  *.example.org;localhost \nignored second line\n", 0644);
    EXPECT_EQ(readDomainListSetting(kora::kComponentDomainsFile, "localhost"), "*.example.org;localhost");
}

TEST_F(DomainListSetting, fileOthersMayWriteIsIgnored) {
    writeSetting("*.evil.example", 0666);
    EXPECT_EQ(readDomainListSetting(kora::kComponentDomainsFile, "localhost"), "localhost");
}

TEST_F(DomainListSetting, fileOfAnotherOwnerIsIgnored) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
    writeSetting("*.evil.example", 0644);
    // Run as root, the file would otherwise belong to root; giving it to another owner must make
    // it ignored even with mode 0644.
    ASSERT_EQ(::chown(settingFile().c_str(), 65534, 65534), 0);
    EXPECT_EQ(readDomainListSetting(kora::kComponentDomainsFile, "localhost"), "localhost");
}

TEST_F(DomainListSetting, emptyFileKeepsTheBuiltInList) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to own the file";
    writeSetting("\n", 0644);
    EXPECT_EQ(readDomainListSetting(kora::kComponentDomainsFile, "localhost"), "localhost");
}

} // namespace
