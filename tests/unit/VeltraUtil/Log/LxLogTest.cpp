/*
 * Drives the logging functions end to end. Each test writes a KoraVeltra.ini into a per-test
 * folder, turns logging on with setLog, writes through the logNormal, logWarning and logError
 * wrappers, and reads back the day's file. A fixed clock installed through setLogClockForTesting
 * makes every file name and time stamp predictable. Environment overrides point the settings
 * search, the runtime and home folders and the lock folder into the temporary folder. The cases
 * cover line format, level filtering, where settings are found, passing over settings files others
 * could have written, file modes, refusing to write through planted names, re-initialisation, size
 * rollover, prefixes and whole lines from several processes.
 */
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FileModes.h"
#include "TempFolder.h"
#include "VeltraUtil/Log.h"
#include "VeltraUtil/LogInternals.h"

namespace {

namespace fs = std::filesystem;
using kora::log::LogTime;

// Read by fixedClock, which the logger calls in place of the real clock. The rollover test moves
// its day, so the fixture resets it before each test.
LogTime fixedTime{2024, 3, 5, 9, 8, 7, 6};
LogTime fixedClock() { return fixedTime; }

// Returns the file's lines without line ends. A missing file gives an empty vector, because the
// stream simply fails.
std::vector<std::string> linesOf(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Each test gets its own folders for settings, logs and locks, and leaves logging off.
class LxLogTest : public testing::Test {
protected:
    // Each ScopedEnv points one variable into folder_ for the life of the test. folder_ is
    // declared before them, so it already exists when these initialisers use it.
    LxLogTest()
        : sysconf_("KORAVELTRA_SYSCONF_DIR", (folder_ / "etc").string()),
          runtime_("XDG_RUNTIME_DIR", (folder_ / "run").string()),
          home_("HOME", (folder_ / "home").string()),
          locks_("KORAVELTRA_LOCK_DIR", folder_.path().string()) {
        fs::create_directories(folder_ / "etc");
        fs::create_directories(folder_ / "run");
        fs::create_directories(folder_ / "home");
        fixedTime = {2024, 3, 5, 9, 8, 7, 6};
        // The clock value is reset before the hook is installed, since an earlier test may have
        // moved the day.
        kora::log::setLogClockForTesting(fixedClock);
    }
    ~LxLogTest() override {
        // Logging state is process-wide. Without this teardown the next test would find logging
        // already on, and setLog would keep the old prefix and clock.
        stopLog();
        setLogPrefixOverride(nullptr);
        kora::log::setLogClockForTesting(nullptr);
    }

    fs::path logPath() const { return folder_ / "app.txt"; }
    // The day's file under the process's current rollover index, which only grows.
    fs::path dayFile() const {
        // The index carries over between tests in the process, so the expected name is built from
        // it. Index 0 gives app_20240305.txt, and index 2 gives app_20240305_2.txt.
        const int index = kora::log::logRolloverIndex();
        return folder_ / ("app_20240305" + (index > 0 ? "_" + std::to_string(index) : "") + ".txt");
    }
    std::string lastLine() const {
        const auto lines = linesOf(dayFile());
        // A missing or empty file gives an empty string, so the ends_with checks fail instead of
        // reading past the end.
        return lines.empty() ? std::string() : lines.back();
    }

    // Every settings file written here names logPath() as the log file, so the dated files land in
    // folder_. body adds the level and any other keys.
    void writeSettings(const std::string& body) {
        std::ofstream(folder_ / "etc" / "KoraVeltra.ini")
            << "[KoraVeltra]\nLog File=" << logPath().string() << "\n" << body;
    }

    kora::test::TempFolder folder_;
    kora::test::ScopedEnv sysconf_, runtime_, home_, locks_;
};

// Matches the whole wrapped line: the fixed clock's time with milliseconds 006, the DEBUG tag, two
// five-digit numbers, the prefix, the label, and the message and data joined.
const std::regex kWrappedLine(
    R"(^2024-03-05 09:08:07\.006 \[DEBUG\] \[\d{5}-\d{5}\] \[KoraVeltra\]\[Normal\] Card: ready$)");

TEST_F(LxLogTest, wrappedLineHasTimeStampTagProcessThreadPrefixLabelMessageAndData) {
    writeSettings("Log Level=5");
    ASSERT_TRUE(setLog("KoraVeltra"));
    logNormal("Card: ", "ready");

    // setLog itself writes the first three lines: the enable line naming the settings file, the
    // compile-time line and the state line. The wrapped line comes last.
    const auto lines = linesOf(dayFile());
    ASSERT_GE(lines.size(), 3u);
    EXPECT_NE(lines[0].find("[DEBUG]"), std::string::npos);
    EXPECT_NE(lines[0].find("Log Enable '" + (folder_ / "etc" / "KoraVeltra.ini").string() + "'"),
              std::string::npos);
    EXPECT_NE(lines[1].find("setLog Compile Time : "), std::string::npos);
    EXPECT_NE(lines[2].find("[KoraVeltra][Normal] Log state: Enable"), std::string::npos);
    EXPECT_TRUE(std::regex_match(lines.back(), kWrappedLine)) << lines.back();
}

TEST_F(LxLogTest, wrapperFormsWriteTheirLabelsAndData) {
    writeSettings("Log Level=5");
    ASSERT_TRUE(setLog("KoraVeltra"));
    logError("Code: ", 61001);
    logWarning("Warn: ", -7);
    // The wide text must come out as UTF-8, with each é written as the bytes C3 A9.
    logNormal("Wide: ", L"\u00e9t\u00e9");
    // A null message and null data add nothing, so the line ends with the label and one blank.
    logNormal(nullptr, static_cast<const char*>(nullptr));

    const auto lines = linesOf(dayFile());
    ASSERT_GE(lines.size(), 4u);
    const auto n = lines.size();
    EXPECT_TRUE(lines[n - 4].ends_with("[KoraVeltra][Error] Code: 61001"));
    EXPECT_TRUE(lines[n - 3].ends_with("[KoraVeltra][Warning] Warn: -7"));
    EXPECT_TRUE(lines[n - 2].ends_with("[KoraVeltra][Normal] Wide: \xc3\xa9t\xc3\xa9"));
    EXPECT_TRUE(lines[n - 1].ends_with("[KoraVeltra][Normal] "));
}

// At level 4, setLog succeeds and writes its enable line with the INFO tag, but wrapped lines of
// every label are dropped, leaving one line in the file.
TEST_F(LxLogTest, levelFourKeepsTheEnableLineAndDropsEveryWrappedLine) {
    writeSettings("Log Level=4");
    EXPECT_TRUE(setLog("KoraVeltra"));
    logNormal("Dropped: ", "yes");
    logError("Dropped: ", 1);

    const auto lines = linesOf(dayFile());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" [INFO ] "), std::string::npos);
    EXPECT_NE(lines[0].find("Log Enable '"), std::string::npos);
}

TEST_F(LxLogTest, levelLineWithBlanksAroundEqualsLeavesLoggingOff) {
    // With blanks around the equals sign the level key is not found, so setLog reports logging off
    // and no day file is made.
    writeSettings("Log Level = 5");
    EXPECT_FALSE(setLog("KoraVeltra"));
    EXPECT_FALSE(isLogEnabled());
    logNormal("Dropped: ", "yes");
    EXPECT_FALSE(fs::exists(dayFile()));
}

TEST_F(LxLogTest, withoutSettingsFileLoggingStaysOff) {
    EXPECT_FALSE(setLog("KoraVeltra"));
    logNormal("Dropped: ", "yes");
    // A failed setLog also leaves nothing behind in the settings folder.
    EXPECT_TRUE(fs::is_empty(folder_ / "etc"));
}

TEST_F(LxLogTest, settingsFileInUserTempFolderIsFound) {
    std::ofstream(folder_ / "run" / "KoraVeltra.ini")
        << "[KoraVeltra]\nLog File=" << logPath().string() << "\nLog Level=5";
    // With no file in etc, the search reaches the copy in XDG_RUNTIME_DIR.
    EXPECT_TRUE(setLog("KoraVeltra"));
    logNormal("Found: ", "temp");
    EXPECT_TRUE(lastLine().ends_with("Found: temp"));
}

// Without a "Log File" the log and its lock go into the user's private folders, never the
// shared /tmp where the first user to log would own them.
TEST_F(LxLogTest, defaultLogFileAndLockAreTheUsersPrivateFiles) {
    // An empty lock-folder variable makes the logger use its default lock place, which is expected
    // under the runtime folder's KoraVeltra subfolder.
    kora::test::ScopedEnv noLockFolder("KORAVELTRA_LOCK_DIR", "");
    std::ofstream(folder_ / "etc" / "KoraVeltra.ini") << "[KoraVeltra]\nLog Level=5\n";
    {
        // Under umask 0 the default modes would let everyone read and write. The 0600 checks below
        // show the logger sets the modes itself.
        kora::test::UmaskScope open(0);
        ASSERT_TRUE(setLog("KoraVeltra"));
        logNormal("Default: ", "private");
    }
    // With no Log File key, the log goes to XDG_RUNTIME_DIR as LxLog plus the date, with the .log
    // extension.
    const auto lines = linesOf(folder_ / "run" / "LxLog_20240305.log");
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().ends_with("Default: private"));
    EXPECT_EQ(kora::test::permissionsOf(folder_ / "run" / "LxLog_20240305.log"), 0600u);
    EXPECT_EQ(kora::test::permissionsOf(folder_ / "run" / "KoraVeltra" / "LxLog.lock"), 0600u);
}

// Settings files another user could have planted or changed count as absent, wherever
// they are found; the search goes on to the next place.
TEST_F(LxLogTest, settingsFileThatAnotherUserCouldHaveWrittenIsPassedOver) {
    // The log file named by each spoiled settings file. Its dated name must never appear.
    const auto planted = folder_ / "planted.txt";
    struct Case {
        const char* name;
        void (*spoil)(const fs::path& settings);
    };
    std::vector<Case> cases = {
        {"group-writable", [](const fs::path& settings) { chmod(settings.c_str(), 0664); }},
        {"world-writable", [](const fs::path& settings) { chmod(settings.c_str(), 0666); }},
        {"link",
         [](const fs::path& settings) {
             fs::rename(settings, settings.string() + ".real");
             fs::create_symlink(settings.string() + ".real", settings);
         }},
    };
    // Only root can hand the file to uid 65534, so that case is added only then.
    if (geteuid() == 0)
        cases.push_back({"nobody's", [](const fs::path& settings) {
                             ASSERT_EQ(chown(settings.c_str(), 65534, 65534), 0);
                         }});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both names are cleared first, because the link case leaves a link and a .real file
        // behind.
        fs::remove(folder_ / "etc" / "KoraVeltra.ini");
        fs::remove(folder_ / "etc" / "KoraVeltra.ini.real");
        std::ofstream(folder_ / "etc" / "KoraVeltra.ini")
            << "[KoraVeltra]\nLog File=" << planted.string() << "\nLog Level=5";
        c.spoil(folder_ / "etc" / "KoraVeltra.ini");
        // A proper settings file in the runtime folder comes later in the search, so passing over
        // etc must lead here.
        std::ofstream(folder_ / "run" / "KoraVeltra.ini")
            << "[KoraVeltra]\nLog File=" << logPath().string() << "\nLog Level=5";

        ASSERT_TRUE(setLog("KoraVeltra"));
        logNormal("Trusted: ", "temp");
        EXPECT_TRUE(lastLine().ends_with("Trusted: temp"));
        EXPECT_FALSE(fs::exists(folder_ / "planted_20240305.txt"));

        // Alone, such a file leaves logging off, also when it is named outright.
        stopLog();
        fs::remove(folder_ / "run" / "KoraVeltra.ini");
        EXPECT_FALSE(setLog("KoraVeltra"));
        // Named outright, the spoiled file gives the same code as a missing one.
        EXPECT_EQ(LxLog_Init((folder_ / "etc" / "KoraVeltra.ini").c_str()), kLxLogFileNotOpened);
        stopLog();
    }
}

TEST_F(LxLogTest, newLogFileIsPrivateWhateverTheUmask) {
    writeSettings("Log Level=5");
    {
        kora::test::UmaskScope open(0);
        ASSERT_TRUE(setLog("KoraVeltra"));
    }
    struct stat info {};
    // lstat rather than stat, so a link in the day file's place would be examined itself, not its
    // target.
    ASSERT_EQ(lstat(dayFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Someone who can write the log folder plants a name for the day's file that leads to a
// file of the user's, or a file of their own; neither may receive the log.
TEST_F(LxLogTest, plantedNameOfTheDaysFileIsNotWrittenThrough) {
    writeSettings("Log Level=5");
    const auto victim = folder_ / "home" / "victim.txt";
    struct Case {
        const char* name;
        void (*plant)(const fs::path& victim, const fs::path& dayFile);
        // Lines the planted name must still hold afterwards. The list is empty for the fifo,
        // because opening a fifo to read would wait for a writer.
        std::vector<std::string> dayFileKeeps; // not read for the fifo
    };
    std::vector<Case> cases = {
        {"symbolic link",
         [](const fs::path& v, const fs::path& day) { fs::create_symlink(v, day); },
         {"precious"}},
        {"hard link",
         [](const fs::path& v, const fs::path& day) { fs::create_hard_link(v, day); },
         {"precious"}},
        {"fifo", [](const fs::path&, const fs::path& day) { ASSERT_EQ(mkfifo(day.c_str(), 0600), 0); }, {}},
    };
    if (geteuid() == 0)
        cases.push_back({"nobody's file",
                         [](const fs::path&, const fs::path& day) {
                             std::ofstream(day) << "theirs\n";
                             ASSERT_EQ(chown(day.c_str(), 65534, 65534), 0);
                         },
                         {"theirs"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(victim) << "precious\n";
        c.plant(victim, dayFile());
        EXPECT_TRUE(setLog("KoraVeltra")); // logging is on; its lines are lost
        logNormal("Request: ", "secret");
        // The victim must still hold only its own line, so nothing was written through the planted
        // name.
        EXPECT_EQ(linesOf(victim), std::vector<std::string>{"precious"});
        if (!c.dayFileKeeps.empty()) {
            EXPECT_EQ(linesOf(dayFile()), c.dayFileKeeps);
        }
        // Logging is stopped and the planted name removed before the next case. The victim is
        // rewritten at the top of the loop.
        stopLog();
        fs::remove(dayFile());
    }
}

TEST_F(LxLogTest, secondInitIsRefusedUntilStopLog) {
    writeSettings("Log Level=5");
    ASSERT_TRUE(setLog("KoraVeltra"));
    const auto settings = (folder_ / "etc" / "KoraVeltra.ini").string();
    // While logging is on, LxLog_Init returns kLxLogAlreadyInitialised, and setLog returns true
    // but keeps the first prefix.
    EXPECT_EQ(LxLog_Init(settings.c_str()), kLxLogAlreadyInitialised);
    EXPECT_TRUE(setLog("Other")); // already on: prefix unchanged
    logNormal("Same prefix", "");
    EXPECT_TRUE(lastLine().ends_with("[KoraVeltra][Normal] Same prefix"));

    stopLog();
    EXPECT_FALSE(isLogEnabled());
    logNormal("Dropped", "");
    // After stopLog the wrapped line is dropped, so the file still ends with the disable line that
    // stopLog wrote.
    EXPECT_TRUE(lastLine().ends_with("Log state: Disable"));
    // Once stopped, setLog starts over and takes the new prefix.
    EXPECT_TRUE(setLog("VeltraSession"));
    logNormal("Again", "");
    EXPECT_TRUE(lastLine().ends_with("[VeltraSession][Normal] Again"));
}

TEST_F(LxLogTest, sizeRolloverMovesToNextIndexAndKeepsItOnLaterDays) {
    // The 1001 bytes already in the current day file exceed MaxSize 1000, so setLog moves to the
    // next index.
    writeSettings("Log MaxSize=1000\nLog Level=5");
    const auto fullFile = dayFile();
    std::ofstream(fullFile) << std::string(1001, 'x');
    const int indexBefore = kora::log::logRolloverIndex();
    ASSERT_TRUE(setLog("KoraVeltra"));
    EXPECT_EQ(kora::log::logRolloverIndex(), indexBefore + 1);
    EXPECT_EQ(fs::file_size(fullFile), 1001u); // the full file is left alone

    const std::string indexSuffix = "_" + std::to_string(indexBefore + 1);
    logNormal("After rollover", "");
    EXPECT_EQ(dayFile(), folder_ / ("app_20240305" + indexSuffix + ".txt"));
    EXPECT_TRUE(lastLine().ends_with("After rollover"));

    // Moving the shared clock to the 6th sends the next line to a new date's file, which keeps the
    // raised index, as in app_20240306_N.txt.
    fixedTime.day = 6;
    logNormal("Next day", "");
    const auto nextDay = folder_ / ("app_20240306" + indexSuffix + ".txt");
    ASSERT_TRUE(fs::exists(nextDay));
    EXPECT_TRUE(linesOf(nextDay).back().ends_with("Next day"));
}

TEST_F(LxLogTest, adapterPrefixOverridesTheGivenPrefix) {
    writeSettings("Log Level=5");
    // Set before setLog, the override replaces whatever prefix setLog is given.
    setLogPrefixOverride("KoraLxGPKICryptATLADPT");
    ASSERT_TRUE(setLog("ignored"));
    logNormal("From adapter", "");
    EXPECT_TRUE(lastLine().ends_with("[KoraLxGPKICryptATLADPT][Normal] From adapter"));
}

TEST_F(LxLogTest, longPrefixKeepsItsFirst63Characters) {
    writeSettings("Log Level=5");
    const std::string prefix(100, 'p');
    ASSERT_TRUE(setLog(prefix.c_str()));
    logNormal("x", "");
    // A 100-character prefix is cut to its first 63 characters.
    EXPECT_TRUE(lastLine().ends_with("[" + std::string(63, 'p') + "][Normal] x"));
}

TEST_F(LxLogTest, linesOfSeveralProcessesNeverInterleave) {
    writeSettings("Log Level=5");
    ASSERT_TRUE(setLog("KoraVeltra"));
    // Four children and the parent each write 300 lines of a 300-byte payload at once. The file
    // must hold 1500 such lines, each ending in the whole payload, so that no line was split,
    // merged or lost.
    constexpr int kWriters = 4;
    constexpr int kLinesEach = 300;
    const std::string payload(300, 'z');

    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        // Children inherit the logging state through fork. _exit skips atexit handlers and static
        // destructors, so a child does not run the parent's test teardown.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0; i < kLinesEach; ++i) logNormal("Writer: ", payload.c_str());
            _exit(0);
        }
        children.push_back(pid);
    }
    for (int i = 0; i < kLinesEach; ++i) logNormal("Writer: ", payload.c_str());
    for (const pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    int writerLines = 0;
    for (const auto& line : linesOf(dayFile())) {
        if (line.find("Writer: ") == std::string::npos) continue;
        ++writerLines;
        EXPECT_TRUE(line.ends_with("[KoraVeltra][Normal] Writer: " + payload)) << line;
    }
    EXPECT_EQ(writerLines, (kWriters + 1) * kLinesEach);
}

} // namespace
