/*
 * Tests tryLockUserMutex, which gives a holder for a named per-user lock file in the KoraVeltra
 * folder under XDG_RUNTIME_DIR, or nothing when the lock is taken or cannot be made. The lock
 * lasts as long as its holder, and different names lock independently.
 */
#include <gtest/gtest.h>

#include "TempFolder.h"
#include "VeltraUtil/Tool.h"
#include "platform/Folders.h"

namespace {

using kora::test::ScopedEnv;
using kora::test::TempFolder;

TEST(UserMutex, onlyOneHolderAtATimePerName) {
    TempFolder temp;
    ScopedEnv runtime("XDG_RUNTIME_DIR", temp.path().string());
    auto held = tryLockUserMutex("KoraVeltra.exeVeltraInstruction_Stop", 0);
    ASSERT_TRUE(held && held->held());
    EXPECT_TRUE(std::filesystem::exists(temp / "KoraVeltra" /
                                        (kora::platform::userName() + "_KoraVeltra.exeVeltraInstruction_Stop.lock")));

    EXPECT_FALSE(tryLockUserMutex("KoraVeltra.exeVeltraInstruction_Stop", 0));
    // Waiting 20 still fails while the first holder lives.
    EXPECT_FALSE(tryLockUserMutex("KoraVeltra.exeVeltraInstruction_Stop", 20));
    EXPECT_TRUE(tryLockUserMutex("KoraVeltra.exeVeltraInstruction_Start", 0));

    // Dropping the holder frees the name again; each temporary result above is dropped at the end
    // of its own statement.
    held.reset();
    EXPECT_TRUE(tryLockUserMutex("KoraVeltra.exeVeltraInstruction_Stop", 0));
    EXPECT_TRUE(tryLockUserMutex("KoraVeltra.exeVeltraInstruction_Stop", -1)); // no time-out
}

TEST(UserMutex, missingNameOrRuntimeFolderGivesNothing) {
    TempFolder temp;
    std::filesystem::create_directory(temp / "elsewhere");
    // A KoraVeltra folder that is a symlink makes the lock refused even for a valid name.
    std::filesystem::create_directory_symlink(temp / "elsewhere", temp / "KoraVeltra");
    ScopedEnv runtime("XDG_RUNTIME_DIR", temp.path().string());
    EXPECT_FALSE(tryLockUserMutex("Name", 0));
    EXPECT_FALSE(tryLockUserMutex(nullptr, 0));
}

} // namespace
