/*
 * Checks how the PKCS#11 layer loads a driver and handles sessions. It covers choosing the first
 * driver that loads from a folder of links, an out-of-range slot index, login and logout states, a
 * session closed when its owning record goes, and PIN changes. It also covers another user of the
 * same driver in the process, which initialises or finalises it. DriverListTest points the driver
 * folder setting at a temporary folder and resets the driver settings around each test.
 * OtherDriverUser opens the SoftHSM library itself to play that other user.
 */
#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "LxP11/DriverHost.h"
#include "LxP11/DriverList.h"
#include "LxP11/LxP11Codes.h"
#include "TokenFixture.h"

namespace {

namespace fs = std::filesystem;
using namespace kora::p11;
using kora::test::OpenToken;
using kora::test::SoftHsmTokens;

// PKCS#11 text fields have a fixed width and no terminator. strnlen stops at the first NUL or at
// the field size, whichever comes first.
std::string text(const unsigned char* field, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(field),
                       strnlen(reinterpret_cast<const char*>(field), size));
}

// A driver folder of links named like the default drivers.
class DriverListTest : public kora::test::SoftHsmTest {
  protected:
    // folder_ is declared before pkcs11Dir_, so it exists when its path is used here. The settings
    // are reset both here and in the destructor, so a driver name or slot index set by one test
    // never reaches the next.
    DriverListTest() : pkcs11Dir_("KORAVELTRA_PKCS11_DIR", (folder_ / "pkcs11").string()) {
        fs::create_directories(folder_ / "pkcs11");
        resetDriverSettings();
    }
    ~DriverListTest() override { resetDriverSettings(); }
    // A symlink lets a test driver be tried under a default driver's name without copying it.
    void link(const fs::path& target, const std::string& name) {
        fs::create_symlink(target, folder_ / "pkcs11" / name);
    }

    kora::test::TempFolder folder_;
    kora::test::ScopedEnv pkcs11Dir_;
    const fs::path fakeDriver_ = fs::path(KV_TEST_P11_PLUGIN_DIR) / "FakeDriver.so";
};

TEST_F(DriverListTest, firstDriverThatLoadsIsUsedAndItsTextFieldsAreTrimmed) {
    // The first default name is a library whose function list fails, the second a driver
    // without a token; the last is SoftHSM.
    link(fakeDriver_, defaultDriverNames().front());
    link(fs::path(KV_TEST_P11_PLUGIN_DIR) / "CountingDriver.so", defaultDriverNames()[1]);
    link(SoftHsmTokens::kDriver, defaultDriverNames().back());
    LibraryContext context;
    ASSERT_EQ(LxXP11_LoadDriverFromList(&context), 0);
    // Loading picks a driver; choosing the slot of the named test token comes next and is a
    // separate step.
    ASSERT_TRUE(kora::test::chooseTokenSlot(context, SoftHsmTokens::kToken));

    CK_TOKEN_INFO token{};
    ASSERT_EQ(LxXP11_GetTokenInfo(&context, &token), 0);
    EXPECT_EQ(text(token.label, sizeof token.label), "KoraTest");
    // "KoraTest" has eight characters, so a NUL at index 8 shows the field's padding spaces were
    // cut off.
    EXPECT_EQ(token.label[8], '\0');
    const std::string maker = text(token.manufacturerID, sizeof token.manufacturerID);
    EXPECT_FALSE(maker.empty());
    EXPECT_NE(maker.back(), ' ');

    std::vector<CK_SLOT_INFO> slots;
    // The layer returns one slot-info entry for each slot counted when the driver loaded.
    ASSERT_EQ(LxXP11_GetSlotInfo(&context, &slots), 0);
    ASSERT_EQ(slots.size(), context.slotCount);
    for (const auto& slot : slots) {
        const std::string description = text(slot.slotDescription, sizeof slot.slotDescription);
        ASSERT_FALSE(description.empty());
        EXPECT_NE(description.back(), ' ');
    }
    // Finalising unloads the driver and clears the context's module.
    LxXP11_Final(&context);
    EXPECT_FALSE(context.module);
}

TEST_F(DriverListTest, chosenDriverAloneIsTriedAndAFailingFunctionListReadsAsNoToken) {
    // SoftHSM sits under a default name, yet with a driver name set only that name is tried.
    link(SoftHsmTokens::kDriver, defaultDriverNames().back());
    struct Case {
        std::string driver;
        int expected;
    };
    const Case cases[] = {
        {fakeDriver_.string(), kTokenNotPresent},
        {"NoSuchDriver.so", kDriverNotLoadable},
    };
    for (const Case& c : cases) {
        // The fake driver's failing function list reads as kTokenNotPresent, and a name that
        // cannot be loaded reads as kDriverNotLoadable. In both cases no module is kept.
        setDriverName(c.driver);
        LibraryContext context;
        EXPECT_EQ(LxXP11_LoadDriverFromList(&context), c.expected) << c.driver;
        EXPECT_FALSE(context.module);
    }
    LibraryContext direct;
    // Loaded directly rather than from the list, the same fake driver returns kFunctionFailed.
    EXPECT_EQ(LxXP11_MTInit(&direct, fakeDriver_.c_str()), kFunctionFailed);
}

TEST_F(DriverListTest, readerSlotIndexOutOfRangeFailsTheLoad) {
    link(SoftHsmTokens::kDriver, defaultDriverNames().back());
    LibraryContext context;
    ASSERT_EQ(LxXP11_LoadDriverFromList(&context), 0);
    // The count is taken from a normal load before the context is finalised and reused.
    const CK_ULONG count = context.slotCount;
    LxXP11_Final(&context);
    ASSERT_GT(count, 1u) << "SoftHSM shows the test tokens and a free slot";
    // Slot indexes start at 0, so an index equal to the count is one past the last slot.
    setReaderSlotIndex(static_cast<int>(count));
    EXPECT_EQ(LxXP11_LoadDriverFromList(&context), kSlotOutOfRange);
    EXPECT_FALSE(context.module);

    LibraryContext empty;
    // A context with no driver has no slots, so even slot 0 is out of range.
    EXPECT_EQ(LxXP11_SetCurrentSlot(&empty, 0), kSlotOutOfRange);
}

using SessionTest = kora::test::SoftHsmTest;

TEST_F(SessionTest, loginStateFollowsWrongRightAndRepeatedLoginAndLogout) {
    OpenToken token;
    ASSERT_TRUE(token.open());
    int loggedIn = -1;
    ASSERT_EQ(LxXP11_GetSessionInfo(&token.session, &loggedIn), 0);
    EXPECT_EQ(loggedIn, 0);
    EXPECT_EQ(token.session.info.state, CKS_RW_PUBLIC_SESSION);

    // A wrong PIN is refused and leaves the session in its public state.
    EXPECT_EQ(LxXP11_Login(&token.session, "000000"), kPinIncorrect);
    ASSERT_EQ(LxXP11_GetSessionInfo(&token.session, &loggedIn), 0);
    EXPECT_EQ(loggedIn, 0);

    ASSERT_EQ(LxXP11_Login(&token.session, SoftHsmTokens::kUserPin), 0);
    EXPECT_EQ(token.session.info.state, CKS_RW_USER_FUNCTIONS) << "login refreshes the session information";
    // A second login while logged in is refused with kUserAlreadyLoggedIn.
    EXPECT_EQ(LxXP11_Login(&token.session, SoftHsmTokens::kUserPin), kUserAlreadyLoggedIn);

    ASSERT_EQ(LxXP11_Logout(&token.session), 0);
    EXPECT_EQ(token.session.info.state, CKS_RW_PUBLIC_SESSION);
}

TEST_F(SessionTest, readOnlySessionLogsInToReadOnlyUserState) {
    OpenToken token;
    ASSERT_TRUE(token.open());
    P11Session readOnly;
    // false opens a read-only session, which logs in to the read-only user state instead of the
    // read-write one.
    ASSERT_EQ(LxXP11_SessionOpenEx(&token.context, &readOnly, false), 0);
    EXPECT_EQ(readOnly.info.state, CKS_RO_PUBLIC_SESSION);
    ASSERT_EQ(LxXP11_Login(&readOnly, SoftHsmTokens::kUserPin), 0);
    int loggedIn = 0;
    ASSERT_EQ(LxXP11_GetSessionInfo(&readOnly, &loggedIn), 0);
    EXPECT_EQ(loggedIn, 1);
    EXPECT_EQ(readOnly.info.state, CKS_RO_USER_FUNCTIONS);
    EXPECT_EQ(LxXP11_SessionClose(&readOnly), 0);
    EXPECT_EQ(LxXP11_SessionClose(&readOnly), kNoDriverLoaded) << "a closed record has no driver";
}

TEST_F(SessionTest, recordClosesItsSessionWhenItGoesAndNeitherABorrowedNorAMovedFromOneDoes) {
    OpenToken token; // keeps the driver initialised throughout
    ASSERT_TRUE(token.open());
    P11Session opened;
    ASSERT_EQ(LxXP11_SessionOpenEx(&token.context, &opened, false), 0);
    // Asks about the session by its handle without owning it.
    P11Session probe = token.session.borrow();
    probe.handle = opened.handle;
    int loggedIn = 0;

    { const P11Session view = opened.borrow(); }
    EXPECT_EQ(LxXP11_GetSessionInfo(&probe, &loggedIn), 0) << "a borrowed record leaves the session open";
    {
        // Moving leaves the source with no handle and no module, so only the new record will close
        // the session.
        const P11Session moved = std::move(opened);
        EXPECT_EQ(opened.handle, CK_INVALID_HANDLE);
        EXPECT_FALSE(opened.module);
        EXPECT_EQ(LxXP11_GetSessionInfo(&probe, &loggedIn), 0) << "moving does not close";
    }
    // After the moved-to record goes, the driver no longer knows the handle, which shows the
    // session was closed once.
    EXPECT_EQ(LxXP11_GetSessionInfo(&probe, &loggedIn), kSessionHandleInvalid)
        << "closed when its record went";
    EXPECT_EQ(LxXP11_GetSessionInfo(&token.session, &loggedIn), 0) << "the other session stays open";
}

TEST_F(SessionTest, changedPinIsTheOneThatLogsInAfterwards) {
    OpenToken token;
    ASSERT_TRUE(token.open(SoftHsmTokens::kToken, true));
    const std::string oldPin = SoftHsmTokens::kUserPin;
    const std::string newPin = "24680135";
    ASSERT_EQ(LxXP11_ChangePin(&token.session, oldPin.c_str(), oldPin.size(), newPin.c_str(), newPin.size()),
              0);
    ASSERT_EQ(LxXP11_Logout(&token.session), 0);
    // After the change the old PIN is refused, so the token really took the new one.
    EXPECT_EQ(LxXP11_Login(&token.session, oldPin.c_str()), kPinIncorrect);
    EXPECT_EQ(LxXP11_Login(&token.session, newPin.c_str()), 0);
    // Back to the fixture's PIN for the other tests.
    ASSERT_EQ(LxXP11_ChangePin(&token.session, newPin.c_str(), newPin.size(), oldPin.c_str(), oldPin.size()),
              0);
    // A change that starts from a wrong current PIN is refused with kPinIncorrect.
    EXPECT_EQ(LxXP11_ChangePin(&token.session, "999999", 6, newPin.c_str(), newPin.size()), kPinIncorrect);
}

// The soft token's driver as another library of the process uses it: its own handle on
// the library and the driver's entry points. The layer shares the driver with it only
// when it loads its drivers into this process too (a driver in its child process is the
// layer's alone), which it does while this lives.
struct OtherDriverUser {
    OtherDriverUser() {
        // Loading drivers into this process makes the layer share the driver with this library
        // handle; the destructor turns child processes back on.
        setDriversInChildProcesses(false);
        library = dlopen(SoftHsmTokens::kDriver, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return;
        // On any failure, functions stays null, and each test asserts on that before using it.
        auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(library, "C_GetFunctionList"));
        if (getList == nullptr || getList(&functions) != CKR_OK) functions = nullptr;
    }
    ~OtherDriverUser() {
        setDriversInChildProcesses(true);
        if (library != nullptr) dlclose(library);
    }
    // Copying is deleted because two copies would close the same library handle twice.
    OtherDriverUser(const OtherDriverUser&) = delete;
    OtherDriverUser& operator=(const OtherDriverUser&) = delete;

    void* library = nullptr;
    CK_FUNCTION_LIST_PTR functions = nullptr;
};

TEST_F(SessionTest, driverInitialisedBeforeLoadingIsUsedNormally) {
    OtherDriverUser other;
    ASSERT_NE(other.functions, nullptr);
    // The other user initialises the driver before the layer loads it; the layer must still open
    // the token as usual.
    ASSERT_EQ(other.functions->C_Initialize(nullptr), CKR_OK);
    {
        OpenToken token;
        EXPECT_TRUE(token.open(SoftHsmTokens::kToken, true));
    }
    other.functions->C_Finalize(nullptr); // already finalised by the layer; either answer is fine
}

TEST_F(SessionTest, driverFinalisedByAnotherUserOfTheProcessServesTheNextCallAgain) {
    OtherDriverUser other;
    OpenToken kept;
    ASSERT_TRUE(kept.open(SoftHsmTokens::kToken, true));
    // Another library of the process that uses the same driver finalises it.
    ASSERT_NE(other.functions, nullptr);
    // The driver is finalised under the layer while kept still holds its session, so the next open
    // must initialise the driver again.
    ASSERT_EQ(other.functions->C_Finalize(nullptr), CKR_OK);
    OpenToken next;
    EXPECT_TRUE(next.open(SoftHsmTokens::kToken, true)) << "initialised again for the new call";
    P11Object key = kora::test::objectRecord(ObjectKind::privateKey, "sign");
    EXPECT_EQ(LxXP11_ReadObject(&next.session, &key), 0);
}

TEST_F(SessionTest, operationsWithoutADriverAnswer9111) {
    LibraryContext context;
    P11Session session;
    // Without a loaded driver, each operation returns kNoDriverLoaded, while finalising an empty
    // context succeeds with 0.
    EXPECT_EQ(LxXP11_SessionOpenEx(&context, &session, true), kNoDriverLoaded);
    EXPECT_EQ(LxXP11_Login(&session, "123456"), kNoDriverLoaded);
    CK_TOKEN_INFO info{};
    EXPECT_EQ(LxXP11_GetTokenInfo(&context, &info), kNoDriverLoaded);
    EXPECT_EQ(LxXP11_Final(&context), 0);
}

} // namespace
