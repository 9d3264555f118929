#include <filesystem>

#include <gtest/gtest.h>

#include "LxP11/LxP11Codes.h"
#include "TokenFixture.h"

namespace {

using namespace kora::p11;
using kora::test::OpenToken;
using kora::test::SoftHsmTokens;

using SharedDriverTest = kora::test::SoftHsmTest;

// Two pages of one process: the temporary session of one must not end the kept session
// of the other, and the driver is finalised only when the last user lets go.
TEST_F(SharedDriverTest, driverIsFinalisedOnlyWhenItsLastUserLetsGo) {
    kora::test::TempFolder folder;
    std::filesystem::create_symlink(SoftHsmTokens::kDriver, folder / "driver-link.so");

    OpenToken kept;
    ASSERT_TRUE(kept.open(SoftHsmTokens::kToken, true));
    {
        OpenToken temporary;
        ASSERT_EQ(LxXP11_MTInit(&temporary.context, (folder / "driver-link.so").c_str()), 0);
        EXPECT_EQ(temporary.context.module, kept.context.module) << "the same file under another name";
        ASSERT_TRUE(kora::test::chooseTokenSlot(temporary.context, SoftHsmTokens::kToken));
        ASSERT_EQ(LxXP11_SessionOpenEx(&temporary.context, &temporary.session, false), 0);
    } // closes its session and lets the driver go

    int loggedIn = 0;
    ASSERT_EQ(LxXP11_GetSessionInfo(&kept.session, &loggedIn), 0);
    EXPECT_EQ(loggedIn, 1);
    P11Object key = kora::test::objectRecord(ObjectKind::privateKey, "sign");
    EXPECT_EQ(LxXP11_ReadObject(&kept.session, &key), 0);

    // A session record keeps the driver initialised after its context is gone.
    const CK_SESSION_HANDLE handle = kept.session.handle;
    LxXP11_Final(&kept.context);
    ASSERT_EQ(LxXP11_GetSessionInfo(&kept.session, &loggedIn), 0);
    // The record goes: its session is closed and the driver finalised.
    kept.session = P11Session{};

    OpenToken later;
    ASSERT_EQ(LxXP11_MTInit(&later.context, SoftHsmTokens::kDriver), 0);
    P11Session stale;
    stale.module = later.context.module;
    stale.handle = handle;
    EXPECT_EQ(LxXP11_GetSessionInfo(&stale, &loggedIn), kSessionHandleInvalid);
    stale.handle = CK_INVALID_HANDLE; // nothing of this record to close
}

} // namespace
