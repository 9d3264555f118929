/*
 * Tests the folder and file helpers against temporary folders. It covers where the copy path lands
 * for a data folder and a sub-folder, the trailing-slash conventions of the user temp folder and
 * the executable folder, and which kinds of path count as a present file. It also checks that
 * readTextFile returns a whole file unchanged or logs why it returned null. Environment variables
 * are set through ScopedEnv only for the span of each scope.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "TempFolder.h"
#include "VeltraUtil/HeapText.h"
#include "VeltraUtil/Tool.h"
#include "platform/Folders.h"

namespace {

using kora::test::ScopedEnv;
using kora::test::TempFolder;
namespace fs = std::filesystem;

TEST(FoldersAndFiles, copyPathIsTheDataFolderWithTheSubFolderAndIsKept) {
    TempFolder temp;
    const std::string root = temp.path().string();
    // With or without a trailing slash on the configured folder, the result has exactly one slash
    // before the sub-folder.
    for (const std::string& configured : {root, root + "/"}) {
        ScopedEnv data("KORAVELTRA_DATA_DIR", configured);
        EXPECT_EQ(getCopyPath("KoraVeltra"), root + "/KoraVeltra") << configured;
        EXPECT_EQ(lastCopyPath(), root + "/KoraVeltra");
        // After the call the returned path also matches kora::platform::workingFolder().
        EXPECT_EQ(getCopyPath("KoraVeltra"), kora::platform::workingFolder().string());
    }
    ScopedEnv data("KORAVELTRA_DATA_DIR", root);
    // A null or empty sub-folder gives the data folder itself, with no slash added, and
    // lastCopyPath still remembers it.
    EXPECT_EQ(getCopyPath(nullptr), root);
    EXPECT_EQ(lastCopyPath(), root);
    EXPECT_EQ(getCopyPath(""), root);
}

TEST(FoldersAndFiles, userTempPathEndsInASlash) {
    TempFolder temp;
    ScopedEnv runtime("XDG_RUNTIME_DIR", temp.path().string());
    EXPECT_EQ(getUserTempPath(), temp.path().string() + "/");
}

TEST(FoldersAndFiles, exeFolderHasNoTrailingSlash) {
    const std::string folder = getExeFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_NE(folder.back(), '/');
    // program_invocation_short_name is the short name of the running test binary, so the folder
    // must hold it as a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::path(folder) / program_invocation_short_name));
}

TEST(FoldersAndFiles, fileIsPresentOnlyForRegularFilesOrWhenItCannotTell) {
    TempFolder temp;
    std::ofstream(temp / "KoraVeltra.ini") << "[KoraVeltra]\n";
    fs::create_directory(temp / "folder");
    // Two links that point at each other form a loop that cannot be resolved.
    fs::create_symlink(temp / "loop-b", temp / "loop-a");
    fs::create_symlink(temp / "loop-a", temp / "loop-b");
    // A path below a regular file counts as absent, like a missing name, and not as a path that
    // cannot be examined.
    const std::pair<const char*, bool> cases[] = {
        {"KoraVeltra.ini", true},
        {"folder", false},
        {"missing.ini", false},
        {"KoraVeltra.ini/below", false},
        {"loop-a", true}, // cannot be examined for another reason than absence
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(fileIsPresent((temp / name).c_str()), expected) << name;
    EXPECT_FALSE(fileIsPresent(nullptr));
}

TEST(FoldersAndFiles, readTextFileGivesTheWholeFile) {
    TempFolder temp;
    const std::string content = "Veltra version=1.0.23.0510\r\nsecond line\nno end";
    // Written in binary so the \r\n stays as it is; the read must return every byte, including the
    // carriage return and the last line without a newline.
    std::ofstream(temp / "version.txt", std::ios::binary) << content;
    kora::HeapText text(readTextFile((temp / "version.txt").c_str()));
    ASSERT_TRUE(text);
    EXPECT_EQ(std::string(text.get()), content);
}

TEST(FoldersAndFiles, readTextFileLogsWhatIsMissing) {
    TempFolder temp;
    kora::test::LogCapture log;
    ASSERT_TRUE(log.enabled());
    // A missing file yields null and logs the null read file pointer; a null path is refused with
    // its own log line.
    EXPECT_EQ(readTextFile((temp / "missing.txt").c_str()), nullptr);
    EXPECT_TRUE(log.contains("Read file pointer is null"));
    EXPECT_EQ(readTextFile(nullptr), nullptr);
    EXPECT_TRUE(log.contains("inputPath is null"));
}

} // namespace
