/*
 * Checks replaceFileWith, which writes a byte span over a path. A regular file, or a path not yet
 * there, is replaced whole with mode 0600 and no temporary file left beside it. Links, fifos,
 * folders and devices are refused and left untouched, and a missing parent folder fails without
 * leaving anything. The helpers read files back byte for byte and count a folder's entries, which
 * is how a leftover temporary file would show.
 */
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "FileModes.h"
#include "TempFolder.h"
#include "platform/FileReplace.h"

namespace {

namespace fs = std::filesystem;
using kora::platform::replaceFileWith;
using kora::platform::ReplaceOutcome;

// Views only the string's characters as bytes, without a terminator, so embedded NUL bytes are
// passed on.
std::span<const std::byte> bytesOf(const std::string& text) {
    return std::as_bytes(std::span(text));
}

std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Binary mode and a stream buffer iterator keep every byte, NUL included; the empty braces
    // give the end iterator.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::size_t entriesIn(const fs::path& folder) {
    // Counts every entry, hidden ones included, so a stray temporary file changes the number.
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(FileReplace, regularFileIsReplacedWholeAndPrivately) {
    kora::test::TempFolder folder;
    const auto target = folder / "clear.bin";
    writeText(target, "an older and much longer content");
    chmod(target.c_str(), 0644);
    // The explicit length 9 keeps the embedded NUL. The new content is shorter than the old, so
    // any leftover tail bytes would fail the comparison.
    const std::string clear("new\0bytes", 9);
    ASSERT_EQ(replaceFileWith(target, bytesOf(clear)), ReplaceOutcome::replaced);
    EXPECT_EQ(contentOf(target), clear);
    // The replaced file ends up with mode 0600 whatever its old mode was, 0644 here.
    EXPECT_EQ(kora::test::permissionsOf(target), 0600u);
    EXPECT_EQ(entriesIn(folder.path()), 1u); // no temporary file left beside it

    const auto fresh = folder / "fresh.bin";
    ASSERT_EQ(replaceFileWith(fresh, bytesOf("made")), ReplaceOutcome::replaced);
    EXPECT_EQ(contentOf(fresh), "made");
}

TEST(FileReplace, targetsThatAreNoRegularFileAreRefusedAndLeftAsTheyAre) {
    kora::test::TempFolder folder;
    const auto linked = folder / "linked.txt";
    writeText(linked, "the link's target");
    fs::create_symlink(linked, folder / "link");
    fs::create_symlink(folder / "nowhere", folder / "dangling");
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    fs::create_directory(folder / "folder");

    for (const fs::path& target :
         {folder / "link", folder / "dangling", folder / "fifo", folder / "folder", fs::path("/dev/null")}) {
        EXPECT_EQ(replaceFileWith(target, bytesOf("clear text")), ReplaceOutcome::refusedTarget) << target;
    }
    EXPECT_TRUE(fs::is_symlink(folder / "link"));
    EXPECT_EQ(contentOf(linked), "the link's target");
    EXPECT_TRUE(fs::is_symlink(folder / "dangling"));
    EXPECT_FALSE(fs::exists(folder / "nowhere"));
    EXPECT_TRUE(fs::is_fifo(folder / "fifo"));
    EXPECT_TRUE(fs::is_empty(folder / "folder"));
    // Five entries remain: linked.txt, link, dangling, fifo and folder. Nothing was added, not
    // even the dangling link's target.
    EXPECT_EQ(entriesIn(folder.path()), 5u);
}

TEST(FileReplace, missingFolderFailsWithoutLeavingAnything) {
    kora::test::TempFolder folder;
    EXPECT_EQ(replaceFileWith(folder / "missing" / "out.bin", bytesOf("x")), ReplaceOutcome::failed);
    EXPECT_EQ(entriesIn(folder.path()), 0u);
}

} // namespace
