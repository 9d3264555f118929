/*
 * Checks the card mutex, a file lock whose path cardMutexPath derives from a name under
 * KORAVELTRA_LOCK_DIR. A CardMutex holds the lock from construction to destruction and keeps out
 * any other FileLock on that path meanwhile. When another holder already has the lock, the
 * CardMutex waits only its given limit and then exists unheld instead of blocking.
 */
#include <chrono>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "component/CardMutex.h"
#include "platform/FileLock.h"

namespace {

using namespace std::chrono_literals;
using kora::component::CardMutex;

TEST(CardMutex, isTakenAndReleasedAroundAMethod) {
    kora::test::TempFolder folder;
    kora::test::ScopedEnv locks("KORAVELTRA_LOCK_DIR", folder.path().string());
    {
        CardMutex mutex("LxGPKI", 0ms);
        EXPECT_TRUE(mutex.held());
        // Another holder (another process opens its own file) cannot take it meanwhile.
        EXPECT_FALSE(kora::platform::FileLock::acquire(kora::component::cardMutexPath("LxGPKI"), 0ms));
    }
    EXPECT_TRUE(kora::platform::FileLock::acquire(kora::component::cardMutexPath("LxGPKI"), 0ms));
}

TEST(CardMutex, waitEndsAndTheMethodGoesOnWhenAnotherHolderKeepsIt) {
    kora::test::TempFolder folder;
    kora::test::ScopedEnv locks("KORAVELTRA_LOCK_DIR", folder.path().string());
    auto other = kora::platform::FileLock::acquire(kora::component::cardMutexPath("RURADE"), 0ms);
    ASSERT_TRUE(other);
    // With a 20 ms limit the constructor returns unheld while other still holds the lock, and the
    // caller goes on without it.
    CardMutex mutex("RURADE", 20ms);
    EXPECT_FALSE(mutex.held());
}

} // namespace
