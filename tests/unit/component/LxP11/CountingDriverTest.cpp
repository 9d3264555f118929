#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LxP11/DriverHost.h"
#include "LxP11/LxP11Codes.h"
#include "LxP11/LxXP11.h"
#include "component/ComponentCodes.h"

namespace {

using namespace kora::p11;

// The counting driver stays loaded by the test itself, so its counters outlive the
// contexts that load and unload it; the layer loads it into this process too, so that the
// counters are the ones the layer's calls move.
class CountingDriverTest : public testing::Test {
  protected:
    void SetUp() override {
        setDriversInChildProcesses(false);
        library_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        initializeCalls_ = static_cast<int*>(dlsym(library_, "countingDriverInitializeCalls"));
        finalizeCalls_ = static_cast<int*>(dlsym(library_, "countingDriverFinalizeCalls"));
        slotCount_ = static_cast<unsigned long*>(dlsym(library_, "countingDriverSlotCount"));
        initializeResult_ = static_cast<CK_RV*>(dlsym(library_, "countingDriverInitializeResult"));
        slotFlags_ = static_cast<CK_FLAGS*>(dlsym(library_, "countingDriverSlotFlags"));
        liveObjects_ = static_cast<int*>(dlsym(library_, "countingDriverLiveObjects"));
        valueResult_ = static_cast<CK_RV*>(dlsym(library_, "countingDriverValueResult"));
        ASSERT_TRUE(initializeCalls_ && finalizeCalls_ && slotCount_ && initializeResult_ && slotFlags_ &&
                    liveObjects_ && valueResult_);
        *slotCount_ = 1;
    }
    void TearDown() override {
        setDriversInChildProcesses(true);
        if (library_ != nullptr) dlclose(library_);
    }

    const std::string path_ = std::string(KV_TEST_P11_PLUGIN_DIR) + "/CountingDriver.so";
    void* library_ = nullptr;
    int* initializeCalls_ = nullptr;
    int* finalizeCalls_ = nullptr;
    unsigned long* slotCount_ = nullptr;
    CK_RV* initializeResult_ = nullptr;
    CK_FLAGS* slotFlags_ = nullptr;
    int* liveObjects_ = nullptr;
    CK_RV* valueResult_ = nullptr;
};

TEST_F(CountingDriverTest, firstContextInitialisesAndOnlyTheLastOneFinalises) {
    LibraryContext first;
    LibraryContext second;
    ASSERT_EQ(LxXP11_MTInit(&first, path_.c_str()), 0);
    ASSERT_EQ(LxXP11_MTInit(&second, path_.c_str()), 0);
    EXPECT_EQ(*initializeCalls_, 1);
    EXPECT_EQ(first.module, second.module) << "one module, whose mutex serialises every call into the driver";

    LxXP11_Final(&first);
    EXPECT_EQ(*finalizeCalls_, 0);
    LxXP11_Final(&second);
    EXPECT_EQ(*finalizeCalls_, 1);

    ASSERT_EQ(LxXP11_MTInit(&first, path_.c_str()), 0);
    EXPECT_EQ(*initializeCalls_, 2) << "loaded anew after the last one let go";
    EXPECT_EQ(LxXP11_MTInit(&first, path_.c_str()), 0)
        << "loading into a loaded context lets the old driver go";
    EXPECT_EQ(*finalizeCalls_, 2);
    EXPECT_EQ(*initializeCalls_, 3);
    LxXP11_Final(&first);
    EXPECT_EQ(*finalizeCalls_, 3);
}

TEST_F(CountingDriverTest, driverWithoutATokenAnswers9056AndIsFinalised) {
    *slotCount_ = 0;
    LibraryContext context;
    EXPECT_EQ(LxXP11_MTInit(&context, path_.c_str()), kTokenNotPresent);
    EXPECT_FALSE(context.module);
    EXPECT_EQ(*initializeCalls_, 1);
    EXPECT_EQ(*finalizeCalls_, 1);
}

TEST_F(CountingDriverTest, failedInitialisationIsMappedAndNotFinalised) {
    *initializeResult_ = CKR_DEVICE_ERROR;
    LibraryContext context;
    EXPECT_EQ(LxXP11_MTInit(&context, path_.c_str()), 9016);
    EXPECT_FALSE(context.module);
    EXPECT_EQ(*finalizeCalls_, 0);
    *initializeResult_ = CKR_OK;
    EXPECT_EQ(LxXP11_MTInit(&context, path_.c_str()), 0) << "the failed load left nothing behind";
    LxXP11_Final(&context);
}

TEST_F(CountingDriverTest, aDriverOfHardwareReadersStaysInitialisedBetweenCalls) {
    *slotFlags_ = CKF_TOKEN_PRESENT | CKF_REMOVABLE_DEVICE | CKF_HW_SLOT;
    *slotCount_ = 2;
    for (int call = 0; call < 3; ++call) {
        LibraryContext context;
        ASSERT_EQ(LxXP11_MTInit(&context, path_.c_str()), 0);
        LxXP11_Final(&context);
    }
    EXPECT_EQ(*initializeCalls_, 1);
    EXPECT_EQ(*finalizeCalls_, 0);

    // The same driver showing a slot that is no hardware reader beside them is let go
    // after the call (the slots already seen as hardware readers are not asked again).
    *slotFlags_ = CKF_TOKEN_PRESENT;
    *slotCount_ = 3;
    LibraryContext context;
    ASSERT_EQ(LxXP11_MTInit(&context, path_.c_str()), 0);
    LxXP11_Final(&context);
    EXPECT_EQ(*finalizeCalls_, 1);
    ASSERT_EQ(LxXP11_MTInit(&context, path_.c_str()), 0);
    EXPECT_EQ(*initializeCalls_, 2);
    LxXP11_Final(&context);
}

// Pages of one process load, use and let go of one driver from several threads, while
// another renews the drivers kept initialised: the driver is never initialised twice nor
// finalised under a user, and once everything let go it is finalised.
TEST_F(CountingDriverTest, oneDriverUsedFromTwoThreadsIsInitialisedAndFinalisedInTurn) {
    *slotFlags_ = CKF_TOKEN_PRESENT | CKF_HW_SLOT;
    LxXP11_RenewKeptDrivers(); // nothing left initialised by an earlier test of the process
    const int initializedBefore = *initializeCalls_;
    const int finalizedBefore = *finalizeCalls_;
    constexpr int kRounds = 300;
    std::atomic<int> failures{0};
    std::atomic<bool> done{false};
    const auto useDriver = [&] {
        for (int round = 0; round < kRounds; ++round) {
            LibraryContext context;
            if (LxXP11_MTInit(&context, path_.c_str()) != 0 || context.slotCount != 1) ++failures;
            std::vector<CK_SLOT_INFO> infos;
            if (LxXP11_GetSlotInfo(&context, &infos) != 0) ++failures;
            LxXP11_Final(&context);
        }
    };
    std::thread renewer([&] {
        while (!done) {
            LxXP11_RenewKeptDrivers();
            std::this_thread::yield();
        }
    });
    std::thread first(useDriver);
    std::thread second(useDriver);
    first.join();
    second.join();
    done = true;
    renewer.join();
    EXPECT_EQ(failures, 0);
    LxXP11_RenewKeptDrivers(); // no user left: finalised for good
    EXPECT_EQ(*initializeCalls_ - initializedBefore, *finalizeCalls_ - finalizedBefore)
        << "every initialisation met its one finalisation";
    EXPECT_GT(*initializeCalls_, initializedBefore);
}

TEST_F(CountingDriverTest, ecdhDestroysTheDerivedObjectWhetherItsValueIsReadOrNot) {
    LibraryContext context;
    ASSERT_EQ(LxXP11_MTInit(&context, path_.c_str()), 0);
    P11Session session;
    ASSERT_EQ(LxXP11_SessionOpenEx(&context, &session, true), 0);
    P11Object key;
    key.kind = ObjectKind::privateKey;
    key.handle = 5;
    key.values = std::make_unique<ObjectValues>();
    const std::uint8_t peerPoint[65] = {0x04};
    struct Case {
        const char* name;
        CK_ULONG keyLength;
        CK_RV valueResult;
        int expected;
    };
    const Case cases[] = {
        {"value read", 0, CKR_OK, 0},
        {"device error", 0, CKR_DEVICE_ERROR, 9016},
        {"value sensitive", 0, CKR_ATTRIBUTE_SENSITIVE, 9011},
        // The driver derives it; no buffer can hold it.
        {"secret longer than memory", static_cast<CK_ULONG>(PTRDIFF_MAX) + 1, CKR_OK,
         kora::component::kOutOfMemory},
    };
    for (const Case& c : cases) {
        *valueResult_ = c.valueResult;
        kora::SecretBytes secret;
        EXPECT_EQ(LxXP11_ECDHComputeKey(&session, &key, peerPoint, sizeof peerPoint, c.keyLength, &secret),
                  c.expected)
            << c.name;
        EXPECT_EQ(secret.size(), c.expected == 0 ? 32u : 0u) << c.name;
        EXPECT_EQ(*liveObjects_, 0) << c.name << ": the derived object is left on the token";
    }
}

TEST_F(CountingDriverTest, manySlotsAreAllListed) {
    *slotCount_ = 40; // more than the first listing makes room for
    LibraryContext context;
    ASSERT_EQ(LxXP11_MTInit(&context, path_.c_str()), 0);
    ASSERT_EQ(context.slotCount, 40u);
    EXPECT_EQ(context.slots.size(), 40u);
    EXPECT_EQ(context.slots.back(), 40u);
    LxXP11_Final(&context);
}

} // namespace
