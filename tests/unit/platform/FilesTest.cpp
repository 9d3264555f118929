/*
 * Covers the general file helpers. probeFile sorts paths into present, absent or unknown, and
 * fileIdentity tells apart files made anew at one path. readWholeFile and writeFileAtomically read
 * and replace files exactly, with an exact mode. makePrivateFolder and ensureOwnedPrivateFolder
 * create or claim folders, readTrustedSettingsFile refuses files that other users could have
 * planted or changed, and removeTree deletes a tree without following links. Cases that need
 * another user's files run only as root.
 */
#include "FileModes.h"
#include "platform/Files.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TempFolder.h"

namespace kora::platform {
namespace {

using test::permissionsOf;
using test::TempFolder;
using test::UmaskScope;
namespace fs = std::filesystem;

// Sorted because directory order is unspecified, so the result can be compared with a fixed list.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Files, probeFileTellsRegularFilesFromEverythingElse) {
    TempFolder temp;
    std::ofstream(temp / "file") << "x";
    fs::create_directory(temp / "folder");
    fs::create_symlink(temp / "file", temp / "link-to-file");
    fs::create_symlink(temp / "nowhere", temp / "dangling");
    fs::create_symlink(temp / "loop-b", temp / "loop-a");
    fs::create_symlink(temp / "loop-a", temp / "loop-b");
    // Links are followed: a link to a file is present and a dangling link is absent. A path below
    // a file is absent too, while a link loop is unknown, since whether a file is there cannot be
    // told.
    const std::pair<const char*, FilePresence> cases[] = {
        {"file", FilePresence::present},       {"link-to-file", FilePresence::present},
        {"folder", FilePresence::absent},      {"missing", FilePresence::absent},
        {"file/below", FilePresence::absent},  {"dangling", FilePresence::absent},
        {"loop-a", FilePresence::unknown},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(probeFile(temp / name), expected) << name;
}

// A socket made anew at the same path (as a restarted server does) is told from the old
// one, though the old inode number may be reused.
TEST(Files, fileIdentityTellsAFileMadeAnewAtThePath) {
    TempFolder temp;
    std::ofstream(temp / "socket") << "first";
    const auto first = fileIdentity(temp / "socket");
    ASSERT_TRUE(first);
    // Identities are compared by value, so asking twice about the same file must give equal
    // results.
    EXPECT_EQ(fileIdentity(temp / "socket"), first) << "the same file, asked again";
    fs::remove(temp / "socket");
    EXPECT_EQ(fileIdentity(temp / "socket"), std::nullopt);
    // File times move in clock ticks (a few ms): a restart is never quicker than that.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ofstream(temp / "socket") << "second";
    const auto second = fileIdentity(temp / "socket");
    ASSERT_TRUE(second);
    // The inode may be reused, yet the identities must still differ after the pause.
    EXPECT_NE(second, first);
}

TEST(Files, readWholeFileKeepsEveryByte) {
    TempFolder temp;
    // The 15 bytes include CR LF, a NUL and 0xFF, all of which must come back unchanged.
    const std::string content("line\r\n\0binary\xff", 15);
    std::ofstream(temp / "data", std::ios::binary) << content;
    EXPECT_EQ(readWholeFile(temp / "data"), content);
    EXPECT_EQ(readWholeFile(temp / "missing"), std::nullopt);
    // A folder cannot be read as a file and gives nullopt, as a missing path does.
    EXPECT_EQ(readWholeFile(temp.path()), std::nullopt);
}

TEST(Files, writeFileAtomicallyGivesTheExactModeWhateverTheUmask) {
    TempFolder temp;
    // Each case pairs a umask with a mode; 0640 under 077 and 0666 under 022 would lose bits if
    // the umask applied.
    const std::pair<mode_t, unsigned> cases[] = {{0, 0600}, {077, 0640}, {022, 0666}};
    for (const auto& [mask, mode] : cases) {
        UmaskScope scope(mask);
        const fs::path target = temp / ("file-" + std::to_string(mode));
        ASSERT_TRUE(writeFileAtomically(target, "secret", mode));
        EXPECT_EQ(permissionsOf(target), mode) << std::oct << mode;
        EXPECT_EQ(readWholeFile(target), "secret");
    }
}

TEST(Files, writeFileAtomicallyReplacesTheFileAndLeavesNothingElse) {
    TempFolder temp;
    std::ofstream(temp / "settings") << "a much longer old content";
    ASSERT_TRUE(writeFileAtomically(temp / "settings", "new"));
    EXPECT_EQ(readWholeFile(temp / "settings"), "new");
    // Only "settings" remains, so no temporary file from the write is left behind.
    EXPECT_EQ(namesIn(temp.path()), std::vector<std::string>{"settings"});
}

TEST(Files, writeFileAtomicallyFailsWithoutItsFolder) {
    TempFolder temp;
    EXPECT_FALSE(writeFileAtomically(temp / "missing" / "file", "x"));
    // A trailing slash names a folder, not a file, so this write fails too; neither call leaves
    // anything.
    EXPECT_FALSE(writeFileAtomically(temp / "folder-path/", "x"));
    EXPECT_TRUE(namesIn(temp.path()).empty());
}

TEST(Files, makePrivateFolderSetsTheModeOnlyOnFoldersItCreates) {
    TempFolder temp;
    UmaskScope scope(022);
    fs::create_directory(temp / "existing");
    chmod((temp / "existing").c_str(), 0755);
    // Missing folders along the path are made with 0700 under umask 022, and the existing 0755
    // parent is left as it is.
    ASSERT_TRUE(makePrivateFolder(temp / "existing" / "a" / "b"));
    EXPECT_EQ(permissionsOf(temp / "existing"), 0755);
    EXPECT_EQ(permissionsOf(temp / "existing" / "a"), 0700);
    EXPECT_EQ(permissionsOf(temp / "existing" / "a" / "b"), 0700);

    // The mode argument is applied exactly. A second call on the existing folder succeeds and
    // keeps 0770 rather than resetting it.
    ASSERT_TRUE(makePrivateFolder(temp / "shared", 0770));
    EXPECT_EQ(permissionsOf(temp / "shared"), 0770);
    EXPECT_TRUE(makePrivateFolder(temp / "shared")); // already there
    EXPECT_EQ(permissionsOf(temp / "shared"), 0770);
}

TEST(Files, makePrivateFolderFailsWhenAFileIsInTheWay) {
    TempFolder temp;
    std::ofstream(temp / "file") << "x";
    EXPECT_FALSE(makePrivateFolder(temp / "file"));
    // The call fails both for a file at the path and for a path below a file.
    EXPECT_FALSE(makePrivateFolder(temp / "file" / "below"));
}

// Another user's files are simulated by giving them to "nobody", which needs root.
constexpr uid_t kNobody = 65534;

TEST(Files, trustedSettingsFileIsReadOnlyWhenNoOtherUserCanHavePlantedOrChangedIt) {
    TempFolder temp;
    // Each file holds a settings header, so a successful read can be checked against it.
    const auto make = [&](const char* name, mode_t mode) {
        std::ofstream(temp / name) << "[KoraVeltra]\n";
        chmod((temp / name).c_str(), mode);
    };
    make("own", 0644);
    make("group-writable", 0664);
    make("world-writable", 0646);
    fs::create_symlink(temp / "own", temp / "link-to-own");
    ASSERT_EQ(mkfifo((temp / "fifo").c_str(), 0600), 0);
    struct Case {
        const char* name;
        bool read;
        const char* refusal;
    };
    // refusal holds the reason for a refused file. A missing file gives no content and an empty
    // reason, which tells absence from refusal.
    std::vector<Case> cases = {
        {"own", true, ""},
        {"group-writable", false, "writable by group or others"},
        {"world-writable", false, "writable by group or others"},
        {"link-to-own", false, "a link"},
        {"fifo", false, "not a regular file"}, // and the reader does not hang on it
        {"missing", false, ""},
    };
    if (geteuid() == 0) {
        make("nobodys", 0644);
        ASSERT_EQ(chown((temp / "nobodys").c_str(), kNobody, kNobody), 0);
        cases.push_back({"nobodys", false, "owned by another user"});
    }
    for (const Case& c : cases) {
        // refusal starts as "stale", so each case must overwrite it, even with empty text.
        std::string refusal = "stale";
        const auto content = readTrustedSettingsFile(temp / c.name, &refusal);
        EXPECT_EQ(content.has_value(), c.read) << c.name;
        if (c.read) {
            EXPECT_EQ(*content, "[KoraVeltra]\n");
        }
        EXPECT_EQ(refusal, c.refusal) << c.name;
    }
}

TEST(Files, rootOnlySettingsFileRefusesTheUsersOwnFile) {
    if (geteuid() == 0) GTEST_SKIP() << "root's own files are root's";
    TempFolder temp;
    std::ofstream(temp / "own") << "x";
    chmod((temp / "own").c_str(), 0644);
    std::string refusal;
    // rootOnly demands root ownership, so the user's own 0644 file, accepted by default, is
    // refused.
    EXPECT_FALSE(readTrustedSettingsFile(temp / "own", &refusal, SettingsOwner::rootOnly));
    EXPECT_EQ(refusal, "not owned by root");
}

TEST(Files, ensureOwnedPrivateFolderTakesOnlyTheUsersOwnRealFolder) {
    TempFolder temp;
    UmaskScope open(0);
    EXPECT_TRUE(ensureOwnedPrivateFolder(temp / "new"));
    EXPECT_EQ(permissionsOf(temp / "new"), 0700);

    fs::create_directory(temp / "open");
    chmod((temp / "open").c_str(), 0777);
    // An existing folder of the user's with mode 0777 is accepted and tightened to 0700.
    EXPECT_TRUE(ensureOwnedPrivateFolder(temp / "open"));
    EXPECT_EQ(permissionsOf(temp / "open"), 0700);

    fs::create_directory(temp / "elsewhere");
    chmod((temp / "elsewhere").c_str(), 0755);
    fs::create_directory_symlink(temp / "elsewhere", temp / "link");
    // A symlink is refused even when it points to a real folder.
    EXPECT_FALSE(ensureOwnedPrivateFolder(temp / "link"));
    EXPECT_EQ(permissionsOf(temp / "elsewhere"), 0755); // what the link points to is left alone

    if (geteuid() != 0) return;
    fs::create_directory(temp / "nobodys");
    chmod((temp / "nobodys").c_str(), 0777);
    ASSERT_EQ(chown((temp / "nobodys").c_str(), kNobody, kNobody), 0);
    // Another user's folder is refused, and its mode stays at 0777.
    EXPECT_FALSE(ensureOwnedPrivateFolder(temp / "nobodys"));
    EXPECT_EQ(permissionsOf(temp / "nobodys"), 0777);
}

TEST(Files, removeTreeRemovesTheTreeButNotWhatItsLinksPointTo) {
    TempFolder temp;
    fs::create_directories(temp / "tree" / "a" / "b");
    std::ofstream(temp / "tree" / "a" / "b" / "file") << "x";
    fs::create_directory(temp / "outside");
    std::ofstream(temp / "outside" / "keep") << "x";
    fs::create_directory_symlink(temp / "outside", temp / "tree" / "a" / "link");
    // The link inside the tree goes with the tree, while the folder it points to keeps its file.
    EXPECT_TRUE(removeTree(temp / "tree"));
    // symlink_status is used so that a leftover link would still count as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp / "tree")));
    EXPECT_TRUE(fs::exists(temp / "outside" / "keep"));

    std::ofstream(temp / "single") << "x";
    // A plain file is removed as well, and a path that never existed counts as success.
    EXPECT_TRUE(removeTree(temp / "single"));
    EXPECT_TRUE(removeTree(temp / "never-there"));
}

} // namespace
} // namespace kora::platform
