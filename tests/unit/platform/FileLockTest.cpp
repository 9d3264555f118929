/*
 * Exercises the flock-based file locks. FileLock takes a lock with an optional wait and frees it
 * on release, reset, move or assignment. attempt reports acquired, held or failed with an errno,
 * so a file that cannot be used is never mistaken for someone else's hold. LockFile keeps one file
 * open and locks and unlocks it repeatedly. Other tests cover the mode of newly created lock files
 * under any umask, the refusal of links, folders, fifos and other users' files, a lock held by a
 * second process, and where user and private lock paths are placed.
 */
#include "FileModes.h"
#include "platform/FileLock.h"

#include <fstream>
#include <future>

#include <cerrno>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Eventually.h"
#include "NoFreeDescriptors.h"
#include "TempFolder.h"
#include "platform/Folders.h"

namespace kora::platform {
namespace {

using namespace std::chrono_literals;
using test::holdsFor;
using test::ScopedEnv;
using test::permissionsOf;
using test::TempFolder;
using test::UmaskScope;
namespace fs = std::filesystem;

TEST(FileLock, secondOpenCannotTakeAHeldLockUntilItIsReleased) {
    TempFolder temp;
    const fs::path path = temp / "test.lock";
    // 0ms means one try with no waiting. The lock belongs to this open file, so even a second
    // acquire from the same process fails.
    auto first = FileLock::acquire(path, 0ms);
    ASSERT_TRUE(first && first->held());
    EXPECT_FALSE(FileLock::acquire(path, 0ms));
    // With a 30 ms bound the call keeps trying until the deadline, then returns empty.
    EXPECT_FALSE(FileLock::acquire(path, 30ms)); // waits, then gives up
    first->release();
    EXPECT_FALSE(first->held());
    auto second = FileLock::acquireBlocking(path);
    ASSERT_TRUE(second && second->held());
    first.reset();
    EXPECT_FALSE(FileLock::acquire(path, 0ms)); // releasing an already released lock changes nothing
    second.reset();
    EXPECT_TRUE(FileLock::acquire(path, std::chrono::milliseconds::max())); // an endless wait, free lock
}

TEST(FileLock, movingHandsOverTheLockAndAssignmentDropsTheOldOne) {
    TempFolder temp;
    auto a = FileLock::acquire(temp / "a.lock", 0ms);
    auto b = FileLock::acquire(temp / "b.lock", 0ms);
    ASSERT_TRUE(a && b);

    // Move construction empties the source but keeps the file locked, so a fresh acquire on a.lock
    // still fails.
    FileLock moved(std::move(*a));
    EXPECT_FALSE(a->held());
    EXPECT_TRUE(moved.held());
    EXPECT_FALSE(FileLock::acquire(temp / "a.lock", 0ms));

    moved = std::move(*b); // lets go of a.lock, now holds b.lock
    // a.lock can be taken again, which shows that the assignment released the lock it had before
    // taking over b's.
    EXPECT_TRUE(FileLock::acquire(temp / "a.lock", 0ms));
    EXPECT_FALSE(FileLock::acquire(temp / "b.lock", 0ms));
}

TEST(FileLock, waitEndsWhenAnotherProcessLetsGo) {
    TempFolder temp;
    const fs::path path = temp / "shared.lock";
    // Two pipes order the processes. The child reports on held whether it got the lock, then
    // blocks on go until the parent has started its own waiting acquire.
    int held[2], go[2];
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto lock = FileLock::acquire(path, 0ms);
        char byte = lock ? 'y' : 'n';
        if (write(held[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1) _exit(2);
        // _exit skips the child's destructors and test teardown; the lock is freed when the
        // process's descriptors close.
        _exit(0); // the lock goes with the process
    }
    char answer = 0;
    ASSERT_EQ(read(held[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');
    EXPECT_FALSE(FileLock::acquire(path, 0ms));
    // Waiting while the other process holds it; the bound only keeps a fault from hanging.
    auto waiting = std::async(std::launch::async, [&] { return FileLock::acquire(path, 60s).has_value(); });
    // The waiting call must stay unfinished across the 100 ms check while the child still holds
    // the lock.
    EXPECT_TRUE(holdsFor(100ms, [&] { return waiting.wait_for(0s) == std::future_status::timeout; }));
    ASSERT_EQ(write(go[1], "g", 1), 1);
    EXPECT_TRUE(waiting.get());
    int status = 0;
    waitpid(child, &status, 0);
    // Status 0 means the child got through both pipe steps; exit code 2 would mean a pipe read or
    // write failed.
    EXPECT_EQ(status, 0);
    for (int fd : {held[0], held[1], go[0], go[1]}) close(fd);
}

TEST(FileLock, createsTheFileWithTheExactModeWhateverTheUmask) {
    TempFolder temp;
    // Each pair is a umask and a requested mode. The file must get exactly that mode even where
    // the umask would clear bits, e.g. 0666 under 022 would otherwise become 0644.
    const std::pair<mode_t, unsigned> cases[] = {{0, 0600}, {022, 0666}, {077, 0644}};
    for (const auto& [mask, mode] : cases) {
        const mode_t old = umask(mask);
        const fs::path path = temp / ("mode-" + std::to_string(mode) + ".lock");
        EXPECT_TRUE(FileLock::acquire(path, 0ms, mode));
        // The umask is restored before the check, so later cases and tests start from the old one.
        umask(old);
        EXPECT_EQ(permissionsOf(path), mode) << std::oct << mode;
    }
    // An existing file keeps its mode.
    std::ofstream(temp / "existing.lock") << "";
    chmod((temp / "existing.lock").c_str(), 0640);
    EXPECT_TRUE(FileLock::acquire(temp / "existing.lock", 0ms, 0666));
    // The mode argument applies only when the file is created; an existing 0640 file keeps its
    // mode.
    EXPECT_EQ(permissionsOf(temp / "existing.lock"), 0640u);
}

// Only an opened file that flock finds taken is "held": a lock file that cannot be used
// is a failure with its reason, whatever the reason, and never passes for a holding.
TEST(FileLock, attemptTellsHeldFromALockFileThatCannotBeUsed) {
    TempFolder temp;
    auto other = FileLock::acquire(temp / "held.lock", 0ms); // another open file: another holder
    ASSERT_TRUE(other);
    std::ofstream(temp / "target") << "x";
    fs::create_symlink(temp / "target", temp / "link.lock");
    fs::create_directory(temp / "folder.lock");
    ASSERT_EQ(mkfifo((temp / "fifo.lock").c_str(), 0600), 0);
    std::ofstream(temp / "foreign.lock") << "";
    // Giving a file to another user needs root, so that case runs only as root.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown((temp / "foreign.lock").c_str(), 65534, 65534), 0);
    }
    struct Case {
        const char* what;
        fs::path path;
        LockOutcome outcome;
        int error;
    };
    const Case cases[] = {
        {"free", temp / "free.lock", LockOutcome::acquired, 0},
        {"held by another", temp / "held.lock", LockOutcome::held, 0},
        {"a link", temp / "link.lock", LockOutcome::failed, ELOOP},
        {"a folder", temp / "folder.lock", LockOutcome::failed, EISDIR},
        {"a fifo", temp / "fifo.lock", LockOutcome::failed, EINVAL},
        {"in a missing folder", temp / "missing" / "x.lock", LockOutcome::failed, ENOENT},
        {"no path", fs::path(), LockOutcome::failed, ENOENT},
    };
    for (const Case& c : cases) {
        // The 20 ms bound lets the held case wait briefly before it reports held.
        const LockAttempt attempt = FileLock::attempt(c.path, 20ms);
        EXPECT_EQ(attempt.outcome, c.outcome) << c.what;
        // Only the acquired outcome carries a lock; held and failed carry none.
        EXPECT_EQ(attempt.lock.has_value(), c.outcome == LockOutcome::acquired) << c.what;
        if (c.outcome == LockOutcome::failed) {
            // The errno tells which refusal happened: ELOOP for a link, EISDIR for a folder,
            // EINVAL for a fifo, and ENOENT for a missing folder or an empty path.
            EXPECT_EQ(attempt.error, c.error) << c.what;
        }
    }
    if (root) {
        // Another user's file, which root could open: still not the user's lock.
        const LockAttempt foreign = FileLock::attempt(temp / "foreign.lock", 0ms);
        EXPECT_EQ(foreign.outcome, LockOutcome::failed);
        EXPECT_EQ(foreign.error, EPERM);
    }

    // No descriptor left: an error, not a holder (a receiver would act on a holder).
    const LockAttempt exhausted = [&] {
        const kora::test::NoFreeDescriptors noneLeft;
        EXPECT_TRUE(noneLeft.active());
        return FileLock::attempt(temp / "held.lock", 0ms);
    }();
    EXPECT_EQ(exhausted.outcome, LockOutcome::failed);
    EXPECT_EQ(exhausted.error, EMFILE);
}

TEST(FileLock, newLockFileIsPrivateAndAnotherUsersFileIsLeftAlone) {
    TempFolder temp;
    // With umask 0 no bits are cleared, so the 0600 seen is the default mode asked for, not a
    // result of the umask.
    UmaskScope open(0);
    EXPECT_TRUE(FileLock::acquire(temp / "new.lock", 0ms));
    EXPECT_EQ(permissionsOf(temp / "new.lock"), 0600u);
    if (geteuid() != 0) GTEST_SKIP() << "another user's file needs root";
    std::ofstream(temp / "planted.lock") << "";
    chmod((temp / "planted.lock").c_str(), 0666);
    ASSERT_EQ(chown((temp / "planted.lock").c_str(), 65534, 65534), 0);
    // The planted file is writable by everyone, yet acquire refuses it, and LockFile neither opens
    // nor locks it, because another user owns it.
    EXPECT_FALSE(FileLock::acquire(temp / "planted.lock", 0ms));
    LockFile file = LockFile::open(temp / "planted.lock");
    EXPECT_FALSE(file.isOpen());
    EXPECT_FALSE(file.lock());
}

TEST(FileLock, userLockLivesInThePrivateRuntimeFolder) {
    TempFolder temp;
    ScopedEnv runtime("XDG_RUNTIME_DIR", temp.path().string());
    // The name gets the user's name and an underscore in front and ".lock" after, inside the
    // application's folder under XDG_RUNTIME_DIR.
    EXPECT_EQ(userLockPath("KoraVeltra.exeVeltraInstruction_Stop"),
              temp / "KoraVeltra" / (userName() + "_KoraVeltra.exeVeltraInstruction_Stop.lock"));
    // A name with "../" and slashes still lands directly in that folder rather than climbing out
    // of it.
    EXPECT_EQ(userLockPath("../x/y").parent_path(), temp / "KoraVeltra");
    // Asking for a lock path creates the folder with mode 0700.
    EXPECT_EQ(permissionsOf(temp / "KoraVeltra"), 0700u);
}

TEST(FileLock, privateLocksLieInTheRuntimeFolderUnlessTheLockFolderIsSet) {
    TempFolder temp;
    ScopedEnv runtime("XDG_RUNTIME_DIR", temp.path().string());
    {
        ScopedEnv lockDir("KORAVELTRA_LOCK_DIR", "/srv/locks");
        // A set lock folder variable takes precedence, and the name is joined to it as given.
        EXPECT_EQ(privateLockPath("LxLog.lock"), "/srv/locks/LxLog.lock");
    }
    // An empty value counts as unset, so the runtime folder is used.
    ScopedEnv noLockDir("KORAVELTRA_LOCK_DIR", "");
    EXPECT_EQ(privateLockPath("LxLog.lock"), temp / "KoraVeltra" / "LxLog.lock");
    fs::remove(temp / "KoraVeltra");
    fs::create_directory_symlink(temp.path(), temp / "KoraVeltra");
    // When the application's folder is a symlink, even to a real folder, the result is an empty
    // path, meaning no private lock location.
    EXPECT_TRUE(privateLockPath("LxLog.lock").empty());
}

// A lock file kept open is taken and let go line by line, and another open file of the
// same lock waits meanwhile.
TEST(FileLock, lockFileIsTakenAndLetGoManyTimes) {
    TempFolder temp;
    LockFile file = LockFile::open(temp / "log.lock");
    ASSERT_TRUE(file.isOpen());
    // Two rounds show that unlock leaves the file open and able to lock again.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(file.lock());
        // The lock inside attempt's result is dropped at the end of each statement, so the
        // acquired check does not block the next round's lock().
        EXPECT_EQ(FileLock::attempt(temp / "log.lock", 0ms).outcome, LockOutcome::held);
        file.unlock();
        EXPECT_EQ(FileLock::attempt(temp / "log.lock", 0ms).outcome, LockOutcome::acquired);
    }
    int error = 0;
    // The optional error pointer receives the errno of a failed open.
    EXPECT_FALSE(LockFile::open(temp / "missing" / "log.lock", 0600, &error).isOpen());
    EXPECT_EQ(error, ENOENT);
}

} // namespace
} // namespace kora::platform
