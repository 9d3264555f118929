#include "FileModes.h"
#include "platform/FileLock.h"

#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TempFolder.h"
#include "platform/Folders.h"

namespace kora::platform {
namespace {

using namespace std::chrono_literals;
using test::ScopedEnv;
using test::permissionsOf;
using test::TempFolder;
using test::UmaskScope;
namespace fs = std::filesystem;

TEST(FileLock, secondOpenCannotTakeAHeldLockUntilItIsReleased) {
    TempFolder temp;
    const fs::path path = temp / "test.lock";
    auto first = FileLock::acquire(path, 0ms);
    ASSERT_TRUE(first && first->held());
    EXPECT_FALSE(FileLock::acquire(path, 0ms));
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

    FileLock moved(std::move(*a));
    EXPECT_FALSE(a->held());
    EXPECT_TRUE(moved.held());
    EXPECT_FALSE(FileLock::acquire(temp / "a.lock", 0ms));

    moved = std::move(*b); // lets go of a.lock, now holds b.lock
    EXPECT_TRUE(FileLock::acquire(temp / "a.lock", 0ms));
    EXPECT_FALSE(FileLock::acquire(temp / "b.lock", 0ms));
}

TEST(FileLock, waitEndsWhenAnotherProcessLetsGo) {
    TempFolder temp;
    const fs::path path = temp / "shared.lock";
    int held[2], go[2];
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto lock = FileLock::acquire(path, 0ms);
        char byte = lock ? 'y' : 'n';
        if (write(held[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1) _exit(2);
        usleep(50'000); // let the parent start waiting
        _exit(0);       // the lock goes with the process
    }
    char answer = 0;
    ASSERT_EQ(read(held[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');
    EXPECT_FALSE(FileLock::acquire(path, 0ms));
    ASSERT_EQ(write(go[1], "g", 1), 1);
    EXPECT_TRUE(FileLock::acquire(path, 60s)); // the bound only keeps a fault from hanging
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(status, 0);
    for (int fd : {held[0], held[1], go[0], go[1]}) close(fd);
}

TEST(FileLock, createsTheFileWithTheExactModeWhateverTheUmask) {
    TempFolder temp;
    const std::pair<mode_t, unsigned> cases[] = {{0, 0600}, {022, 0666}, {077, 0644}};
    for (const auto& [mask, mode] : cases) {
        const mode_t old = umask(mask);
        const fs::path path = temp / ("mode-" + std::to_string(mode) + ".lock");
        EXPECT_TRUE(FileLock::acquire(path, 0ms, mode));
        umask(old);
        EXPECT_EQ(permissionsOf(path), mode) << std::oct << mode;
    }
    // An existing file keeps its mode.
    std::ofstream(temp / "existing.lock") << "";
    chmod((temp / "existing.lock").c_str(), 0640);
    EXPECT_TRUE(FileLock::acquire(temp / "existing.lock", 0ms, 0666));
    EXPECT_EQ(permissionsOf(temp / "existing.lock"), 0640u);
}

TEST(FileLock, refusesALinkAndAMissingFolder) {
    TempFolder temp;
    std::ofstream(temp / "target") << "x";
    fs::create_symlink(temp / "target", temp / "link.lock");
    EXPECT_FALSE(FileLock::acquire(temp / "link.lock", 0ms));
    EXPECT_FALSE(FileLock::acquire(temp / "missing" / "x.lock", 0ms));
    EXPECT_FALSE(FileLock::acquire({}, 0ms));
}

TEST(FileLock, userLockLivesInThePrivateRuntimeFolder) {
    TempFolder temp;
    ScopedEnv runtime("XDG_RUNTIME_DIR", temp.path().string());
    EXPECT_EQ(userLockPath("KoraVeltra.exeVeltraInstruction_Stop"),
              temp / "KoraVeltra" / (userName() + "_KoraVeltra.exeVeltraInstruction_Stop.lock"));
    EXPECT_EQ(userLockPath("../x/y").parent_path(), temp / "KoraVeltra");
    EXPECT_EQ(permissionsOf(temp / "KoraVeltra"), 0700u);
}

TEST(FileLock, globalLockFollowsTheLockFolder) {
    ScopedEnv lockDir("KORAVELTRA_LOCK_DIR", "/srv/locks");
    EXPECT_EQ(globalLockPath("LxLog.lock"), "/srv/locks/LxLog.lock");
}

} // namespace
} // namespace kora::platform
