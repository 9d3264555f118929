// Reading a file a page names: regular files only, never a wait, never an unbounded read.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "TempFolder.h"
#include "platform/RegularFile.h"

namespace {

namespace fs = std::filesystem;
using kora::platform::readRegularFile;

TEST(RegularFile, readsOnlyRegularFilesWithinTheLimit) {
    kora::test::TempFolder work;
    std::ofstream(work / "small.xml") << "<a/>";
    std::ofstream(work / "large.xml") << std::string(2048, 'x');
    ASSERT_EQ(::mkfifo((work / "fifo").c_str(), 0600), 0);
    fs::create_directory(work / "folder");

    EXPECT_EQ(readRegularFile(work / "small.xml"), "<a/>");
    EXPECT_EQ(readRegularFile(work / "large.xml", 1024), std::nullopt) << "larger than the caller's maximum";
    for (const char* name : {"fifo", "folder", "missing"})
        EXPECT_EQ(readRegularFile(work / name), std::nullopt) << name;
    EXPECT_EQ(readRegularFile("/dev/zero"), std::nullopt) << "a device";
    // The kernel's files claim sizes of their own: the claim and the bytes both count.
    EXPECT_EQ(readRegularFile("/proc/self/maps", 16), std::nullopt);
}

} // namespace
