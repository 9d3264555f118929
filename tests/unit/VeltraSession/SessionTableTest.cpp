// The session table against the small test adapters built into <build>/bin/KoraTest.
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "TempFolder.h"
#include "VeltraSession/SessionTable.h"

namespace {

namespace fs = std::filesystem;
using kora::session::OpenFailure;
using kora::session::SessionTable;
using kora::session::kSessionSlots;

// The folder the table is given as its program folder; the test adapters and the class registry
// file used below are looked up there.
const fs::path kProgramFolder = KV_TEST_PROGRAM_DIR;

class SessionTableTest : public testing::Test {
protected:
    // Each test gets a fresh temporary folder, so the copy folder and its session folders start
    // empty.
    void SetUp() override { table.prepare(work.path() / "KoraVeltra", kProgramFolder); }
    void TearDown() override {
        // Releases every slot, used or free, so adapter copies a test left loaded are unloaded and
        // deleted before the temporary folder goes away.
        for (int i = 0; i < kSessionSlots; ++i) table.release(i);
    }

    // open returns either a slot index or an OpenFailure; a failure is recorded as a test error
    // and turned into -1 so that callers can still compare the result.
    int openTestSession(const std::string& id, const std::string& name = "KoraTestAdapter") {
        const auto opened = table.open({id, "TEST", "KoraTest", name, "https://localhost"});
        EXPECT_TRUE(std::holds_alternative<int>(opened)) << id;
        return std::holds_alternative<int>(opened) ? std::get<int>(opened) : -1;
    }

    kora::test::TempFolder work;
    SessionTable table;
};

TEST_F(SessionTableTest, sessionRunsOnItsOwnCopyWhichGoesWithTheRelease) {
    const int slot = openTestSession("AAAAAAAA_SID");
    // The session loads a private copy of the adapter at sessionCopyPath, not the installed file;
    // releasing the slot deletes that copy and frees the slot, leaving no oldest session.
    const fs::path copy = table.sessionCopyPath(slot, "KoraTestAdapter");
    EXPECT_EQ(table.slot(slot).loadedFile, copy);
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_EQ(table.slot(slot).adapterVersion, "1.0.0.7");
    table.release(slot);
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_TRUE(table.slot(slot).isFree());
    EXPECT_FALSE(table.oldest().has_value());
}

TEST_F(SessionTableTest, fullTableEvictsTheOldestAndFreedSlotsAreReusedFirst) {
    kora::test::LogCapture log;
    // Filling the table in order puts session i in slot i, so slot 0 holds the oldest session.
    for (int i = 0; i < kSessionSlots; ++i) ASSERT_EQ(openTestSession("S" + std::to_string(i) + "_SID"), i);
    table.release(3);
    // A freed slot is taken before any session is evicted.
    EXPECT_EQ(openTestSession("REUSE_SID"), 3);
    // With the table full again, the oldest session is evicted and its slot goes to the new one;
    // the log line records the eviction.
    EXPECT_EQ(openTestSession("EVICT1_SID"), 0) << "slot 0 holds the oldest session";
    EXPECT_TRUE(log.contains("Veltra slot is full, release the oldest one"));
    EXPECT_FALSE(table.find("S0_SID").has_value());
    EXPECT_EQ(openTestSession("EVICT2_SID"), 1);
    // Slots 0 and 1 now hold the two newest sessions and slot 3 a recent one, so slot 2 is the
    // oldest left.
    EXPECT_EQ(table.oldest(), 2);
}

// Scans this process's memory map in /proc for the file's path; a match means the library loaded
// from that file is still mapped.
bool isMapped(const fs::path& file) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(file.string()) != std::string::npos) return true;
    return false;
}

TEST_F(SessionTableTest, releasedCopyOfTheRealAdapterIsUnloadedSoTheNextSessionLoadsItsOwn) {
    // The adapter finds the component through the class registry beside the programs.
    const kora::test::ScopedEnv registry("KORAVELTRA_COM_REGISTRY", (kProgramFolder / "com-classes.reg").string());
    // The second round opens the same adapter after the first copy has been released, so each open
    // must map a fresh copy and each release must unmap it.
    for (int round = 0; round < 2; ++round) {
        const auto opened =
            table.open({"REAL_SID", "4F9019A8009B4B2899BF1B758D2157EB", "", "", "https://localhost"});
        ASSERT_TRUE(std::holds_alternative<int>(opened))
            << round << ": " << std::get<OpenFailure>(opened).result.value_or("no code");
        const int slot = std::get<int>(opened);
        const fs::path copy = table.slot(slot).loadedFile;
        ASSERT_EQ(copy, table.sessionCopyPath(slot, "KoraLxGPKICryptATLADPT"));
        ASSERT_TRUE(isMapped(copy));
        table.release(slot);
        EXPECT_FALSE(isMapped(copy)) << "round " << round << ": the released copy is still loaded";
    }
}

// A text that merely holds an id (or a piece of every id, "_SID") must not find a session.
TEST_F(SessionTableTest, findMatchesOnlyTheWholeIdAndTheSessionKeepsItsOrigin) {
    const int slot = openTestSession("K3Y9ZZQ1_SID");
    EXPECT_EQ(table.find("K3Y9ZZQ1_SID"), slot);
    EXPECT_EQ(table.slot(slot).origin, "https://localhost");
    // The lower-case spelling is refused as well, so find compares with case.
    for (const char* text : {"prefix-K3Y9ZZQ1_SID-suffix", "K3Y9ZZQ1_SID ", "K3Y9ZZQ1", "k3y9zzq1_sid", "_SID", ""})
        EXPECT_FALSE(table.find(text).has_value()) << '"' << text << '"';
}

TEST(SessionIdForm, onlyEightAlphabetCharactersAndTheSuffixHaveIt) {
    using kora::session::hasSessionIdForm;
    // Accepted ids are eight digits or upper-case letters followed by "_SID" in that case; a wrong
    // length, lower case, other characters, or anything after the suffix is refused.
    for (const char* id : {"K3Y9ZZQ1_SID", "00000000_SID", "ZZZZZZZZ_SID"}) EXPECT_TRUE(hasSessionIdForm(id)) << id;
    for (const char* text : {"_SID", "K3Y9ZZQ_SID", "K3Y9ZZQ12_SID", "k3y9zzq1_SID", "K3Y9ZZQ1_sid", "K3Y9-ZQ1_SID",
                             "K3Y9ZZQ1_SIDX", ""})
        EXPECT_FALSE(hasSessionIdForm(text)) << text;
}

TEST_F(SessionTableTest, newSessionIdsHaveTheirFormAndDiffer) {
    std::set<std::string> ids;
    // Fifty ids drawn in a row must each have the twelve-character form and all differ;
    // value_or("") turns a failed draw into a size failure.
    for (int i = 0; i < 50; ++i) {
        const std::string id = table.newSessionId().value_or("");
        ASSERT_EQ(id.size(), 12u);
        EXPECT_EQ(id.substr(8), "_SID");
        EXPECT_EQ(id.substr(0, 8).find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 50u);
}

TEST_F(SessionTableTest, aCopyAlreadyInTheSessionFolderMakesTheInstalledAdapterLoadAndStay) {
    // A file already at slot 0's copy path makes the open load the installed adapter instead, and
    // the release then deletes neither the installed file nor the file that was there.
    const fs::path planted = table.sessionCopyPath(0, "KoraTestAdapter");
    std::ofstream(planted) << "not a library";
    const int slot = openTestSession("PLANTED_SID");
    ASSERT_EQ(slot, 0);
    const fs::path installed = table.installedAdapterPath("KoraTest", "KoraTestAdapter");
    EXPECT_EQ(table.slot(slot).loadedFile, installed);
    table.release(slot);
    EXPECT_TRUE(fs::exists(installed));
    EXPECT_TRUE(fs::exists(planted)) << "only the session's own loaded copy is deleted";
}

TEST_F(SessionTableTest, failedOpeningsGiveTheirCodeAndLeaveNothingBehind) {
    kora::test::LogCapture log;
    // Each case changes one field of a working request; result is the code the failure must carry
    // (none for the last case) and logLine is text the log must contain.
    struct Case {
        const char* pathId;
        const char* folder;
        const char* name;
        std::optional<std::string> result;
        const char* logLine;
    } cases[] = {
        {"", "KoraTest", "KoraTestAdapter", "61009", "Out of path table connection: Reject"},
        {"TEST", "", "KoraTestAdapter", "61009", "No path information connection: Reject"},
        {"TEST", "KoraTest", "Missing", "61902", "Adapter load error reason: "},
        {"TEST", "KoraTest", "KoraTestNoEntry", "61906", "All callMethod load fail"},
        {"TEST", "KoraTest", "KoraTestVersionError", "61777", "Parse component version error: 61777"},
        {"TEST", "KoraTest", "KoraTestUnlockRefused", "61908", "Unlock result: 61908"},
        {"TEST", "KoraTest", "KoraTestOnlyCallMethod", std::nullopt, "Init adapter: Fail"},
    };
    for (const auto& c : cases) {
        const auto opened = table.open({"FAILED_SID", c.pathId, c.folder, c.name, "https://localhost"});
        ASSERT_TRUE(std::holds_alternative<OpenFailure>(opened)) << c.name;
        EXPECT_EQ(std::get<OpenFailure>(opened).result, c.result) << c.name;
        EXPECT_TRUE(log.contains(c.logLine)) << c.logLine;
        EXPECT_FALSE(table.find("FAILED_SID").has_value()) << c.name;
        EXPECT_FALSE(table.oldest().has_value()) << c.name;
        // After each failure the id is unknown, no slot is in use, and slot 0's session folder
        // holds no partial copy.
        EXPECT_TRUE(fs::is_empty(table.copyFolder() / "Tempfile" / "Session_0")) << c.name;
    }
}

TEST_F(SessionTableTest, onlyCallMethodAdapterIsUnlockedThroughTheStringEntry) {
    kora::test::LogCapture log;
    // This adapter's open still fails at "Init adapter" (see the failure cases above), so only the
    // unlock log line is checked.
    table.open({"STRING_SID", "TEST", "KoraTest", "KoraTestOnlyCallMethod", "https://localhost"});
    EXPECT_TRUE(log.contains("Unlock: Success"));
}

TEST_F(SessionTableTest, prepareLeavesOnlyTheEmptySessionFolders) {
    const fs::path tree = table.copyFolder() / "Tempfile";
    openTestSession("LEFT_SID");
    // A left-over session copy, a stray file in another session folder and an unknown folder must
    // all be gone once a second table prepares the same folder.
    std::ofstream(tree / "Session_7" / "stray.so") << "x";
    fs::create_directory(tree / "Other");
    SessionTable restarted;
    restarted.prepare(table.copyFolder(), kProgramFolder);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(tree)) {
        names.insert(entry.path().filename().string());
        EXPECT_TRUE(fs::is_empty(entry.path())) << entry.path();
    }
    // A count equal to kSessionSlots, with Session_0 and Session_31 present, shows that the
    // unknown folder was removed and only the numbered session folders remain.
    EXPECT_EQ(names.size(), static_cast<std::size_t>(kSessionSlots));
    EXPECT_TRUE(names.count("Session_0") && names.count("Session_31"));
}

TEST_F(SessionTableTest, versionFileSaysThisVersionAndIsRewrittenOnlyWhenItDoesNot) {
    const fs::path file = table.copyFolder() / kora::session::kMainVersionFileName;
    const std::string expected = std::string("Veltra version=") + kora::session::kServiceVersion;
    auto text = [&] { return std::string(std::istreambuf_iterator<char>(std::ifstream(file).rdbuf()), {}); };
    ASSERT_EQ(text(), expected);

    // The inode and write time taken here show whether a second prepare left the file in place or
    // wrote a new one over it.
    const auto unchanged = fs::last_write_time(file);
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    SessionTable again;
    again.prepare(table.copyFolder(), kProgramFolder);
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino); // left as it was, not replaced
    EXPECT_EQ(fs::last_write_time(file), unchanged);

    // An older version text makes prepare write the current version again.
    std::ofstream(file, std::ios::trunc) << "Veltra version=0.0.0.1";
    again.prepare(table.copyFolder(), kProgramFolder);
    EXPECT_EQ(text(), expected);
}

TEST(AdapterNameCleaning, removesPathAndShellCharactersAndRefusesParentFolder) {
    // Quotes, $, &, *, slashes, colon, semicolon, angle brackets, ? and | are removed while dots
    // stay, so "../.." becomes "...." and a name that is exactly ".." comes back empty.
    EXPECT_EQ(kora::session::cleanAdapterName("\"$&*/:;<>?\\|ok"), "ok");
    EXPECT_EQ(kora::session::cleanAdapterName("..\\x"), "..x");
    EXPECT_EQ(kora::session::cleanAdapterName(".."), "");
    EXPECT_EQ(kora::session::cleanAdapterName("../.."), "....");
}

} // namespace
