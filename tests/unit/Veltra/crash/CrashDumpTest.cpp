// The crash-dump writer in a program that crashes on purpose: one readable dump per crash,
// a stack overflow on any thread included, the newest old ones kept, other files left
// alone, no planted link followed, and the process still dies of its signal.
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DumpFolderEntry.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;

// Runs the trigger; the signal it died of, or 0.
int crashWith(const fs::path& folder, const char* how) {
    const std::string program = KV_TEST_CRASH_TRIGGER;
    const std::string folderText = folder.string();
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(folderText.c_str()),
                    const_cast<char*>(how), nullptr};
    char* envp[] = {nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp) != 0) return 0;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

std::string readAll(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The dumps made by this run: family names not in the given set.
std::set<std::string> newDumps(const fs::path& folder, const std::set<std::string>& before) {
    std::set<std::string> made;
    for (const auto& name : namesIn(folder))
        if (!before.contains(name) && name.starts_with("KoraVeltra") && name.ends_with(".dmp")) made.insert(name);
    return made;
}

TEST(CrashDump, aCrashLeavesOneReadableDumpAndTheProcessStillDiesOfItsSignal) {
    const struct {
        const char* how;
        int signal;
        const char* function;
    } cases[] = {
        {"segv", SIGSEGV, "crashTriggerFaultsHere"},
        {"abort", SIGABRT, "crashTriggerAbortsHere"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        kora::test::TempFolder work;
        const fs::path folder = work / "dumps";
        EXPECT_EQ(crashWith(folder, c.how), c.signal);
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
        const auto made = newDumps(folder, {});
        ASSERT_EQ(made.size(), 1U);
        const fs::path dump = folder / *made.begin();
        EXPECT_EQ(fs::status(dump).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        const std::string text = readAll(dump);
        EXPECT_NE(text.find("Signal: " + std::to_string(c.signal)), std::string::npos) << text;
        EXPECT_NE(text.find("Version: test-version"), std::string::npos);
        EXPECT_NE(text.find(c.function), std::string::npos) << "the back-trace names the crashing function\n" << text;
        EXPECT_NE(text.find("rip 0x"), std::string::npos);
        EXPECT_NE(text.find("Memory map:"), std::string::npos);
        EXPECT_NE(text.find("[stack]"), std::string::npos) << "the maps are copied whole";
    }
}

// A thread's stack that runs out leaves a dump too: each thread has its own alternate
// stack for the handler, threads of the program and threads a library starts (the
// listener's thread of libmicrohttpd, where requests run).
TEST(CrashDump, aStackOverflowOnAnotherThreadLeavesADump) {
    for (const char* how : {"overflow-thread", "overflow-listener"}) {
        SCOPED_TRACE(how);
        kora::test::TempFolder work;
        const fs::path folder = work / "dumps";
        EXPECT_EQ(crashWith(folder, how), SIGSEGV);
        const auto made = newDumps(folder, {});
        ASSERT_EQ(made.size(), 1U);
        const std::string text = readAll(folder / *made.begin());
        EXPECT_NE(text.find("crashTriggerRecursesHere"), std::string::npos) << text.substr(0, 4000);
        // Not the main thread: its id is not the process id.
        const auto process = text.find("Process: ");
        const auto crashing = text.find("(crashing: ");
        ASSERT_NE(process, std::string::npos);
        ASSERT_NE(crashing, std::string::npos);
        EXPECT_NE(std::stol(text.substr(process + 9)), std::stol(text.substr(crashing + 11)));
    }
}

// A file system that reports no entry types (DT_UNKNOWN) in its listing: the writer looks
// at each entry itself, so old dumps there are still found and rotated.
TEST(CrashDump, entriesWithoutATypeAreLookedAt) {
    kora::test::TempFolder work;
    std::ofstream(work / "KoraVeltra1000000001.dmp") << "old";
    fs::create_directory(work / "KoraVeltra1000000002.dmp");
    fs::create_symlink(work / "KoraVeltra1000000001.dmp", work / "KoraVeltra1000000003.dmp");
    const int folder = open(work.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    using kora::crash::detail::isRegularEntry;
    EXPECT_TRUE(isRegularEntry(folder, "KoraVeltra1000000001.dmp", DT_UNKNOWN));
    EXPECT_FALSE(isRegularEntry(folder, "KoraVeltra1000000002.dmp", DT_UNKNOWN)) << "a folder";
    EXPECT_FALSE(isRegularEntry(folder, "KoraVeltra1000000003.dmp", DT_UNKNOWN)) << "a link is not followed";
    EXPECT_FALSE(isRegularEntry(folder, "KoraVeltra1000000009.dmp", DT_UNKNOWN)) << "gone meanwhile";
    EXPECT_TRUE(isRegularEntry(folder, "KoraVeltra1000000001.dmp", DT_REG));
    EXPECT_FALSE(isRegularEntry(folder, "KoraVeltra1000000001.dmp", DT_LNK)) << "the reported type counts";
    close(folder);
}

TEST(CrashDump, theTwoNewestOldDumpsStayAndOtherFilesAreLeftAlone) {
    kora::test::TempFolder work;
    const fs::path folder = work / "dumps";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all);
    const std::set<std::string> planted = {"KoraVeltra1000000001.dmp", "KoraVeltra1000000002.dmp",
                                           "KoraVeltra1000000003.dmp"};
    const std::set<std::string> strangers = {"Other1000000000.dmp", "KoraVeltra100000000.dmp",
                                             "KoraVeltra1000000000.txt", "KoraVeltra1000000000.dmp.bak"};
    for (const auto& name : planted) std::ofstream(folder / name) << "old";
    for (const auto& name : strangers) std::ofstream(folder / name) << "not a dump";
    fs::create_directory(folder / "KoraVeltra0999999999.dmp"); // a folder of the family's name

    ASSERT_EQ(crashWith(folder, "segv"), SIGSEGV);
    const auto names = namesIn(folder);
    EXPECT_FALSE(names.contains("KoraVeltra1000000001.dmp")) << "the oldest goes";
    EXPECT_TRUE(names.contains("KoraVeltra1000000002.dmp"));
    EXPECT_TRUE(names.contains("KoraVeltra1000000003.dmp"));
    for (const auto& name : strangers) EXPECT_TRUE(names.contains(name)) << name;
    EXPECT_TRUE(fs::is_directory(folder / "KoraVeltra0999999999.dmp"));
    std::set<std::string> before = planted;
    before.insert(strangers.begin(), strangers.end());
    before.insert("KoraVeltra0999999999.dmp");
    EXPECT_EQ(newDumps(folder, before).size(), 1U);
}

TEST(CrashDump, aLinkPlantedUnderTheNextDumpsNameIsNotFollowed) {
    kora::test::TempFolder work;
    const fs::path folder = work / "dumps";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all);
    const fs::path victim = work / "victim";
    std::ofstream(victim) << "the user's own file";
    // Links under the names of the next seconds, where the dump would go.
    const auto now = std::time(nullptr);
    for (int ahead = 0; ahead < 5; ++ahead)
        fs::create_symlink(victim, folder / ("KoraVeltra" + std::to_string(now + ahead) + ".dmp"));

    EXPECT_EQ(crashWith(folder, "segv"), SIGSEGV);
    EXPECT_EQ(readAll(victim), "the user's own file");
}

} // namespace
