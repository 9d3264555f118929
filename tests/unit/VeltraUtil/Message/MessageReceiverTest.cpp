// A program's receiver as other programs reach it: datagrams of the same user, the
// instruction locks, session lock and unlock from logind; another user is refused.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Eventually.h"
#include "LogCapture.h"
#include "MissingTool.h"
#include "MockLogind.h"
#include "NoFreeDescriptors.h"
#include "TempFolder.h"
#include "VeltraUtil/Message.h"
#include "VeltraUtil/Tool.h"
#include "platform/FileLock.h"
#include "platform/MessageSocket.h"

namespace {

using kora::test::eventually;
using kora::test::holdsFor;
using kora::test::LogCapture;
using kora::test::MockLogind;
using kora::test::TempFolder;
using namespace std::chrono_literals;

// The channel the socket name and the instruction lock names are built from.
constexpr const char* kChannel = "KoraTestChannel";
// The session registered with the mocked logind and put in XDG_SESSION_ID.
constexpr const char* kSession = "c7";

// Raised by the registered callbacks. They are atomics because the receiver updates them while the
// test thread polls them.
std::atomic<int> starts, stops, restarts, finals;
std::atomic<bool> sessionLocked{false};

// Each search resumes one past the last hit, so overlapping matches count; for example, "aa" in
// "aaa" gives 2.
std::size_t occurrences(const std::string& text, const std::string& piece) {
    std::size_t count = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
    return count;
}

// One receiver per process, as in the programs: its folders, a mocked logind with the
// session it belongs to, and callbacks that count.
class MessageReceiver : public ::testing::Test {
protected:
    // The receiver is started once per process. The environment is set first, so its socket, locks
    // and secret go into the temporary folder. The bus address and session are set only if the
    // mocked logind accepted the session.
    static void SetUpTestSuite() {
        folder_ = new TempFolder;
        ::setenv("XDG_RUNTIME_DIR", (folder_->path() / "run").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (folder_->path() / "config").c_str(), 1);
        std::filesystem::create_directory(folder_->path() / "run");
        logind_ = new MockLogind;
        if (logind_->addSession(kSession, ::geteuid())) {
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", logind_->address().c_str(), 1);
            ::setenv("XDG_SESSION_ID", kSession, 1);
        }
        // The callbacks must be in place before startVeltraMessageReceiver.
        auto& callbacks = veltraMessageCallbacks();
        callbacks.start = [] { ++starts; };
        callbacks.stop = [] { ++stops; };
        callbacks.restart = [] { ++restarts; };
        callbacks.final = [] { ++finals; };
        callbacks.sessionLock = &sessionLocked;
        // The session watcher has subscribed (or given up) once it says so.
        const LogCapture log;
        startVeltraMessageReceiver(kChannel, "");
        // Waiting for the socket and the watcher's log line means the first test cannot send
        // before the receiver listens.
        eventually([] { return std::filesystem::exists(socketPath()); });
        eventually([&] { return log.contains("Session watching"); });
    }
    static void TearDownTestSuite() {
        delete logind_;
        delete folder_;
    }
    void SetUp() override {
        // Only the counters are reset; the receiver and its record of messages already seen last
        // for the whole suite.
        starts = stops = restarts = finals = 0;
        sessionLocked = false;
    }

    static std::filesystem::path socketPath() {
        return folder_->path() / "run" / "KoraVeltra" / (std::string(kChannel) + ".sock");
    }

    static TempFolder* folder_;
    static MockLogind* logind_;
};

TempFolder* MessageReceiver::folder_ = nullptr;
MockLogind* MessageReceiver::logind_ = nullptr;

TEST_F(MessageReceiver, signedInstructionsRunTheirCallbacks) {
    // The socket must be readable and writable by its owner alone.
    EXPECT_EQ(std::filesystem::status(socketPath()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_TRUE(sendVeltraInstruction(kChannel, kVeltraInstructionStart));
    EXPECT_TRUE(sendVeltraInstruction(kChannel, kVeltraInstructionRestart));
    EXPECT_TRUE(sendIPCMsgWin(kChannel));
    // In this test sendIPCMsgWin is what raises finals.
    EXPECT_TRUE(eventually([] { return starts == 1 && restarts == 1 && finals == 1; }));
    EXPECT_TRUE(holdsFor(200ms, [] { return stops == 0 && starts == 1; }))
        << "a delivered message is not signalled a second time on the lock";
}

TEST_F(MessageReceiver, senderReportsWhenNothingReceived) {
    LogCapture log;
    // Nothing listens on this channel, so the send fails and logs both the lookup and the final
    // failure.
    EXPECT_FALSE(sendIPCMsgWin("KoraNobodyListens"));
    EXPECT_TRUE(log.contains("sendIPCMsgWin can't find window KoraNobodyListens"));
    EXPECT_TRUE(log.contains("Send message final result: Fail"));
}

TEST_F(MessageReceiver, replayedOrForeignDatagramIsIgnored) {
    LogCapture log;
    // Made three seconds old, past the two-second window, so it fails as stale.
    const VeltraMessage old = makeVeltraMessage(kChannel, kVeltraInstructionStop, getVeltraTimeValue() - 3);
    std::string text = formatVeltraMessage(old);
    // Each raw datagram is the formatted text followed by a NUL byte.
    ASSERT_TRUE(kora::platform::sendDatagram(socketPath(), text + '\0'));
    // Fresh but addressed to KoraMonitor, so both datagrams fail verification and each is logged.
    const VeltraMessage forOther = makeVeltraMessage("KoraMonitor", kVeltraInstructionStop, getVeltraTimeValue());
    ASSERT_TRUE(kora::platform::sendDatagram(socketPath(), formatVeltraMessage(forOther) + '\0'));
    EXPECT_TRUE(eventually([&] { return occurrences(log.text(), "[Warning] Verify VeltraMessage fail") == 2; }))
        << log.text();
    EXPECT_TRUE(log.contains("VeltraMessage verify fail: Replay attack"));
    EXPECT_EQ(stops, 0);
}

// The same datagram sent again runs once; the sender makes every message its own, so the
// same instruction sent twice within a second runs twice.
TEST_F(MessageReceiver, aDatagramSentAgainRunsOnlyOnce) {
    LogCapture log;
    // One datagram sent three times byte for byte: the first runs and the other two are logged as
    // replayed.
    const std::string text =
        formatVeltraMessage(makeVeltraMessage(kChannel, kVeltraInstructionStart, getVeltraTimeValue())) + '\0';
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(kora::platform::sendDatagram(socketPath(), text));
    EXPECT_TRUE(eventually([&] { return occurrences(log.text(), "VeltraMessage verify fail: Replayed message") == 2; }))
        << log.text();
    EXPECT_EQ(starts, 1);

    // Two sends within the same second both run, taking starts from 1 to 3.
    EXPECT_TRUE(sendVeltraInstruction(kChannel, kVeltraInstructionStart));
    EXPECT_TRUE(sendVeltraInstruction(kChannel, kVeltraInstructionStart));
    EXPECT_TRUE(eventually([] { return starts == 3; })) << starts;
}

// A lock file the receiver cannot open or lock is no sender's holding: no descriptors
// left, or something that is no lock file in its place, runs nothing, and each kind of
// failure is logged once, not at every poll.
TEST_F(MessageReceiver, instructionLockThatCannotBeUsedRunsNothing) {
    const auto runtime = folder_->path() / "run" / "KoraVeltra";
    const auto restartLock =
        kora::platform::userLockPath(std::string(kChannel) + kVeltraInstructionRestart);
    ASSERT_EQ(restartLock.parent_path(), runtime);
    {
        LogCapture log;
        std::filesystem::remove(restartLock);
        // A directory in the lock file's place cannot be used as a lock. It must be logged once
        // and run nothing.
        std::filesystem::create_directory(restartLock);
        const std::string line = "Lock file cannot be used, ignored: " + restartLock.string();
        EXPECT_TRUE(eventually([&] { return log.contains(line); })) << log.text();
        EXPECT_TRUE(holdsFor(400ms, [&] { return occurrences(log.text(), line) == 1; })) // eight polls
            << "logged at every poll:\n" << log.text();
        std::filesystem::remove(restartLock);
        EXPECT_EQ(restarts, 0);
    }
    // Descriptors run out for a while: every lock file fails to open at once.
    {
        const kora::test::NoFreeDescriptors exhausted;
        ASSERT_TRUE(exhausted.active());
        EXPECT_TRUE(holdsFor(300ms, [] { return starts + stops + restarts + finals == 0; }));
    }
    // Once descriptors are back, still nothing runs: the failed opens were never taken as held
    // locks.
    EXPECT_TRUE(holdsFor(200ms, [] { return starts + stops + restarts + finals == 0; }));
}

TEST_F(MessageReceiver, heldInstructionLockSignalsOnce) {
    {
        // Holding the lock is a sender's signal. Stop runs once for the whole hold, not once per
        // poll.
        auto held = tryLockUserMutex((std::string(kChannel) + kVeltraInstructionStop).c_str(), 0);
        ASSERT_TRUE(held);
        EXPECT_TRUE(eventually([] { return stops == 1; }));
        EXPECT_TRUE(holdsFor(400ms, [] { return stops == 1; })) << "signalled again while held"; // eight polls
    }
    EXPECT_EQ(stops, 1);
    {
        // Holding the suicide lock runs the final callback.
        auto held = tryLockUserMutex((std::string(kChannel) + kVeltraInstructionSuicide).c_str(), 0);
        EXPECT_TRUE(eventually([] { return finals == 1; }));
    }
}

TEST_F(MessageReceiver, sessionLockAndSwitchRaiseTheFlagUnlockAndReturnClearIt) {
    if (!logind_->ready()) KV_SKIP_MISSING_TOOL("no dbus-daemon or python3-dbusmock");
    // A session lock and a switch away (setActive false) both raise the flag. Unlock and return
    // clear it.
    ASSERT_TRUE(logind_->lock(kSession));
    EXPECT_TRUE(eventually([] { return sessionLocked.load(); }));
    ASSERT_TRUE(logind_->unlock(kSession));
    EXPECT_TRUE(eventually([] { return !sessionLocked.load(); }));
    ASSERT_TRUE(logind_->setActive(kSession, false));
    EXPECT_TRUE(eventually([] { return sessionLocked.load(); }));
    ASSERT_TRUE(logind_->setActive(kSession, true));
    EXPECT_TRUE(eventually([] { return !sessionLocked.load(); }));
    EXPECT_EQ(finals, 0) << "with a flag registered the program goes on";
}

// Another user reaching the socket (here through a link in a folder open to everyone)
// is refused on its uid alone: the same signed text from the user's own uid is taken.
TEST_F(MessageReceiver, datagramFromAnotherUidIsRefusedBeforeParsing) {
    // Sending as another uid through setpriv needs root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to send as another user with setpriv";
    TempFolder open;
    ::chmod(open.path().c_str(), 0755);
    const auto alias = open / "alias.sock";
    ASSERT_EQ(::link(socketPath().c_str(), alias.c_str()), 0);
    ::chmod(alias.c_str(), 0666);
    struct Case {
        const char* who;
        const char* setpriv;
        bool taken;
    };
    const Case cases[] = {
        {"nobody", "setpriv --reuid=65534 --regid=65534 --clear-groups ", false},
        {"the user", "", true},
    };
    for (const auto& c : cases) {
        LogCapture log;
        starts = 0;
        const std::string text =
            formatVeltraMessage(makeVeltraMessage(kChannel, kVeltraInstructionStart, getVeltraTimeValue()));
        const std::string command = std::string(c.setpriv) +
                                    "/usr/bin/python3 -c 'import socket,sys; "
                                    "socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM).sendto("
                                    "sys.argv[1].encode() + bytes(1), sys.argv[2])' '" +
                                    text + "' " + alias.string();
        // python3 sends the text plus one NUL byte to the alias as a datagram.
        ASSERT_EQ(std::system(command.c_str()), 0) << c.who;
        EXPECT_TRUE(eventually([&] {
            return c.taken ? starts == 1 : log.contains("Refuse IPC message from uid: 65534");
        })) << c.who;
        EXPECT_EQ(starts, c.taken ? 1 : 0) << c.who;
        // For nobody, the refusal is logged and the COPYDATA line is absent; for the user it is
        // the reverse. This shows the uid is checked before any parsing.
        EXPECT_EQ(log.contains("Refuse IPC message from uid: 65534"), !c.taken) << c.who;
        EXPECT_EQ(log.contains("Receive COPYDATA message"), c.taken) << c.who;
    }
}

} // namespace
