/*
 * Checks openOwnNamedSemaphore, which opens an existing POSIX named semaphore only when its file,
 * located by namedSemaphoreFile, belongs to this user and is not writable by group or others, and
 * otherwise names the reason in a refusal string. The fixture makes a semaphore named after the
 * process id before each test and unlinks it afterwards.
 */
#include "platform/NamedSemaphore.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kora::platform {
namespace {

// A semaphore of this test process, removed afterwards.
class OwnSemaphore : public testing::Test {
  protected:
    OwnSemaphore() {
        // O_EXCL with an initial count of 0; the handle is closed at once, since the tests reopen
        // by name.
        sem_t* made = sem_open(name_.c_str(), O_CREAT | O_EXCL, 0600, 0);
        if (made != SEM_FAILED) sem_close(made);
    }
    ~OwnSemaphore() override { sem_unlink(name_.c_str()); }

    std::string file() const { return namedSemaphoreFile(name_).string(); }

    const std::string name_ = "/KoraVeltra_test." + std::to_string(getpid());
};

TEST_F(OwnSemaphore, theUsersOwnPrivateSemaphoreOpensAndWorks) {
    struct stat info {};
    ASSERT_EQ(lstat(file().c_str(), &info), 0) << "the semaphore's file is not where it is looked for";
    std::string refusal;
    sem_t* semaphore = openOwnNamedSemaphore(name_, refusal);
    ASSERT_NE(semaphore, nullptr) << refusal;
    EXPECT_EQ(sem_post(semaphore), 0);
    EXPECT_EQ(sem_trywait(semaphore), 0);
    sem_close(semaphore);
}

TEST_F(OwnSemaphore, oneOthersMayWriteOrAnotherUsersIsRefused) {
    std::string refusal;
    // 0622 adds write permission for group and others.
    ASSERT_EQ(chmod(file().c_str(), 0622), 0);
    EXPECT_EQ(openOwnNamedSemaphore(name_, refusal), nullptr);
    EXPECT_EQ(refusal, "writable by group or others");

    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the semaphore away";
    ASSERT_EQ(chmod(file().c_str(), 0600), 0);
    // Giving the file to uid 65534 needs root, hence the skip above.
    ASSERT_EQ(chown(file().c_str(), 65534, 65534), 0);
    EXPECT_EQ(openOwnNamedSemaphore(name_, refusal), nullptr);
    EXPECT_EQ(refusal, "owned by another user");
}

TEST(NamedSemaphore, aMissingSemaphoreIsNotMadeAndIsNoRefusal) {
    const std::string name = "/KoraVeltra_test_missing." + std::to_string(getpid());
    // Starts non-empty to show a missing semaphore clears the refusal.
    std::string refusal = "stale";
    errno = 0;
    EXPECT_EQ(openOwnNamedSemaphore(name, refusal), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(refusal.empty());
    struct stat info {};
    // The look-up must not have created the semaphore.
    EXPECT_NE(lstat(namedSemaphoreFile(name).c_str(), &info), 0);
}

} // namespace
} // namespace kora::platform
