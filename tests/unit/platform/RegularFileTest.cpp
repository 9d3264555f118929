// Reading a file a page names: regular files of ordinary file systems only, never a wait,
// never an unbounded read.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "TempFolder.h"
#include "platform/RegularFile.h"

namespace {

namespace fs = std::filesystem;
using kora::platform::FileRefusal;
using kora::platform::readRegularFile;

TEST(RegularFile, readsOnlyRegularFilesOfOrdinaryFileSystemsWithinTheLimit) {
    kora::test::TempFolder work;
    std::ofstream(work / "small.xml") << "<a/>";
    std::ofstream(work / "large.xml") << std::string(2048, 'x');
    ASSERT_EQ(::mkfifo((work / "fifo").c_str(), 0600), 0);
    fs::create_directory(work / "folder");
    fs::create_symlink(work / "small.xml", work / "link-to-small.xml");
    fs::create_symlink("/proc/self/environ", work / "link-to-environ");

    struct Case {
        fs::path path;
        std::size_t maxBytes;
        FileRefusal refusal;
    };
    const Case cases[] = {
        {work / "small.xml", 1024, FileRefusal::none},
        {work / "link-to-small.xml", 1024, FileRefusal::none}, // a link to a document is fine
        {work / "large.xml", 1024, FileRefusal::tooLarge},
        {work / "missing", 1024, FileRefusal::missing},
        {work / "small.xml" / "below", 1024, FileRefusal::missing},
        {work / "fifo", 1024, FileRefusal::notRegular}, // and no wait for a writer
        {work / "folder", 1024, FileRefusal::notRegular},
        {"/dev/zero", 1024, FileRefusal::notRegular},
        // The kernel's files, whatever size they claim (/proc's claim 0 bytes).
        {"/proc/self/environ", 1u << 20, FileRefusal::pseudoFileSystem},
        {"/proc/self/maps", 16, FileRefusal::pseudoFileSystem},
        {work / "link-to-environ", 1u << 20, FileRefusal::pseudoFileSystem},
        {"/sys/devices/system/cpu/online", 1024, FileRefusal::pseudoFileSystem},
    };
    for (const auto& c : cases) {
        if (c.path.string().starts_with("/sys/") && !fs::exists(c.path)) continue; // no sysfs here
        FileRefusal refusal = FileRefusal::unreadable;
        const auto content = readRegularFile(c.path, c.maxBytes, refusal);
        EXPECT_EQ(refusal, c.refusal) << c.path << ": " << kora::platform::describeRefusal(refusal);
        EXPECT_EQ(content.has_value(), c.refusal == FileRefusal::none) << c.path;
    }
    EXPECT_EQ(readRegularFile(work / "link-to-small.xml"), "<a/>");
}

} // namespace
