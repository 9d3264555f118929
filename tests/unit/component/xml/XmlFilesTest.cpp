// The files one XML signature reads, through the reader the signature methods use: each
// read or refusal logged by path (never content), and one byte budget for all of them.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "LxXML/XmlFiles.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;
using kora::xml::XmlFileReader;
constexpr int kReferenceNotFound = 5902;

// A 14-byte file is read and logged with its size but not its content. Then a kernel file, a FIFO,
// a device and a folder are each refused with their own reason.
TEST(XmlFiles, eachFileReadIsLoggedByItsPathAndRefusedFilesAreNotRead) {
    kora::test::TempFolder work;
    std::ofstream(work / "attachment.txt") << "secret content";
    // The FIFO has no writer, so a plain open would block. The test only finishes if the reader
    // refuses it without opening.
    ASSERT_EQ(::mkfifo((work / "fifo").c_str(), 0600), 0);
    kora::test::LogCapture log;
    ASSERT_TRUE(log.enabled());

    XmlFileReader files;
    std::string bytes;
    ASSERT_EQ(files.read((work / "attachment.txt").string(), bytes), 0);
    EXPECT_EQ(bytes, "secret content");
    EXPECT_TRUE(log.contains("file '" + (work / "attachment.txt").string() + "' read, 14 bytes")) << log.text();
    EXPECT_FALSE(log.contains("secret content")) << "the log names files, never their content";

    const std::pair<std::string, std::string> refused[] = {
        {"/proc/self/environ", "on a kernel file system"},
        {(work / "fifo").string(), "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {work.path().string(), "not a regular file"},
    };
    for (const auto& [path, reason] : refused) {
        // The output is reset before each call, so a refusal that wrote to it would be seen.
        bytes = "unset";
        EXPECT_EQ(files.read(path, bytes), kReferenceNotFound) << path;
        EXPECT_EQ(bytes, "unset") << path;
        EXPECT_TRUE(log.contains("file '" + path + "' not read: " + reason)) << log.text();
        EXPECT_FALSE(log.contains("file '" + path + "' read")) << path;
    }
}

TEST(XmlFiles, allFilesOfOneSignatureShareOneBudget) {
    kora::test::TempFolder work;
    std::ofstream(work / "six.txt") << "123456";
    // The budget of 10 bytes is shared by every read of this one reader. The six-byte file leaves
    // 4 bytes, so a second read of the same file fails, whether by reference or by path.
    XmlFileReader files(10);
    std::string bytes;
    // The first folder entry is empty, and the file is found in the work folder.
    EXPECT_EQ(files.readReference("six.txt", {"", work.path().string()}, bytes), 0);
    EXPECT_EQ(files.left(), 4u);
    EXPECT_EQ(files.readReference("six.txt", {work.path().string()}, bytes), kReferenceNotFound)
        << "the second file is more than what is left";
    EXPECT_EQ(files.read((work / "six.txt").string(), bytes), kReferenceNotFound);
    // A reader with a budget of 6 reads the six-byte file, because a file equal to the budget
    // fits.
    EXPECT_EQ(XmlFileReader(6).read((work / "six.txt").string(), bytes), 0) << "a file that fits exactly";
}

} // namespace
