// The value store: sealing, the origin check, the sliding time-out and the full-store rules.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "VeltraSession/VeltraValue.h"
#include "VeltraUtil/ResultCodes.h"

namespace {

using kora::session::ValueStore;
using kora::session::kValueSlots;

// The origin each set uses unless a test gives another.
constexpr const char* kSetter = "https://example.org";

// The store reads time only through setClock, so moving this value makes time pass; it counts
// seconds, while timeouts passed to set are in minutes.
std::int64_t fakeNow = 1'000'000;
std::int64_t fakeClock() {
    return fakeNow;
}

class ValueStoreTest : public testing::Test {
protected:
    void SetUp() override {
        // Reset for every test because the value is shared.
        fakeNow = 1'000'000;
        store.setClock(fakeClock);
        store.prepare();
    }
    ValueStore store;
};

TEST_F(ValueStoreTest, valueIsSealedAndReadBackByAnAllowedOrigin) {
    // 0 means success; the allowed list names hosts separated by ';' while readers pass full
    // origins, and the channel is found although it is read in another case.
    ASSERT_EQ(store.set("Ticket", "localhost;example.org", 0, "secret-value-42", kSetter), 0);
    const auto& sealed = store.slot(0).sealed;
    const std::string plain = "secret-value-42";
    // The plain text must appear nowhere in the slot's sealed bytes.
    EXPECT_EQ(std::search(sealed.begin(), sealed.end(), plain.begin(), plain.end()), sealed.end());
    EXPECT_EQ(store.get("ticket", "https://example.org"), "secret-value-42");
}

TEST_F(ValueStoreTest, refusedReadsAnswerEmptyText) {
    kora::test::LogCapture log;
    ASSERT_EQ(store.set("Ticket", "example.org", 0, "v", kSetter), 0);
    // A disallowed origin, an unknown channel and a null channel all give empty text, each with
    // its own log line where one is checked.
    EXPECT_EQ(store.get("Ticket", "https://other.net"), "");
    EXPECT_TRUE(log.contains("VeltraValue url check fail"));
    EXPECT_EQ(store.get("Unknown", "https://example.org"), "");
    EXPECT_TRUE(log.contains("VeltraValue no current channel"));
    EXPECT_EQ(store.get(nullptr, "https://example.org"), "");
}

TEST_F(ValueStoreTest, missingInputsAndNegativeTimeoutGive61005) {
    EXPECT_EQ(store.set(nullptr, "a", 0, "v", kSetter), kora::result::kMissingValue);
    EXPECT_EQ(store.set("c", nullptr, 0, "v", kSetter), kora::result::kMissingValue);
    EXPECT_EQ(store.set("c", "a", 0, nullptr, kSetter), kora::result::kMissingValue);
    // A timeout of 0 is accepted elsewhere, but a negative one gets the same missing-value code as
    // a null input.
    EXPECT_EQ(store.set("c", "a", -1, "v", kSetter), kora::result::kMissingValue);
}

TEST_F(ValueStoreTest, timeoutSlidesWithEveryReadAndExpiresAfterIdleTime) {
    kora::test::LogCapture log;
    ASSERT_EQ(store.set("Ticket", "example.org", 5, "v", kSetter), 0);
    // After 4 of the 5 minutes the read succeeds and moves expiry to five minutes after it:
    // 1,000,240 + 300 = 1,000,540.
    fakeNow += 4 * 60;
    EXPECT_EQ(store.get("Ticket", "https://example.org"), "v");
    EXPECT_EQ(store.slot(0).expiry, fakeNow + 5 * 60);
    // Six more minutes bring the clock to 1,000,600, past 1,000,540, so the read fails and logs a
    // timeout, yet the slot keeps its channel.
    fakeNow += 6 * 60;
    EXPECT_EQ(store.get("Ticket", "https://example.org"), "");
    EXPECT_TRUE(log.contains("Timeout"));
    EXPECT_TRUE(store.slot(0).channel.has_value()) << "reading never clears a slot";
}

TEST_F(ValueStoreTest, settingTheSameChannelInOtherCaseReplacesEverything) {
    ASSERT_EQ(store.set("Ticket", "example.org", 5, "old", kSetter), 0);
    // The setter's origin is in the old list, so the new value takes over slot 0 with the new list
    // and timeout 0 (expiry 0) and no second slot is used.
    ASSERT_EQ(store.set("TICKET", "other.net", 0, "new", "https://example.org"), 0);
    EXPECT_EQ(store.slot(0).domainList, "other.net");
    EXPECT_EQ(store.slot(0).expiry, 0);
    EXPECT_FALSE(store.slot(1).channel.has_value());
    EXPECT_EQ(store.get("ticket", "https://other.net"), "new");
}

// Channel names compare without case, so without this check any allowed page could
// overwrite what another page left for its own readers.
TEST_F(ValueStoreTest, onlyAnOriginTheCurrentListAdmitsReplacesAValue) {
    kora::test::LogCapture log;
    ASSERT_EQ(store.set("Ticket", "example.org", 0, "kept", "https://example.org"), 0);
    // An origin missing from the current list cannot replace the value even when its new list
    // names itself; it gets kSiteNotUnlocked and the slot keeps its list and value.
    EXPECT_EQ(store.set("ticket", "attacker.net", 0, "forged", "https://attacker.net"), kora::result::kSiteNotUnlocked);
    EXPECT_TRUE(log.contains("VeltraValue replace refused: "));
    EXPECT_EQ(store.slot(0).domainList, "example.org");
    EXPECT_EQ(store.get("Ticket", "https://example.org"), "kept");
    EXPECT_EQ(store.set("c", "a", 0, "v", nullptr), kora::result::kMissingValue);
}

TEST_F(ValueStoreTest, fullStoreWithoutTimeoutsIsClearedAndTheNewValueTakesTheLastSlot) {
    // Once every slot holds a value without timeout, one more set empties slots 0 to kValueSlots -
    // 2 and puts the new value in the last slot.
    for (int i = 0; i < kValueSlots; ++i) ASSERT_EQ(store.set(("c" + std::to_string(i)).c_str(), "a", 0, "v", kSetter), 0);
    ASSERT_EQ(store.set("newcomer", "example.org", 0, "fresh", kSetter), 0);
    for (int i = 0; i < kValueSlots - 1; ++i) EXPECT_FALSE(store.slot(i).channel.has_value()) << i;
    EXPECT_EQ(store.slot(kValueSlots - 1).channel, "newcomer");
    EXPECT_EQ(store.get("newcomer", "https://example.org"), "fresh");
}

TEST_F(ValueStoreTest, fullStoreOfLiveValuesRefusesWith61019UntilOneExpires) {
    for (int i = 0; i < kValueSlots; ++i)
        ASSERT_EQ(store.set(("c" + std::to_string(i)).c_str(), "a", 10 + i, "v", kSetter), 0);
    EXPECT_EQ(store.set("newcomer", "a", 0, "v", kSetter), kora::result::kValueStoreFull);
    fakeNow += 10 * 60 + 1; // only c0 has expired
    EXPECT_EQ(store.set("newcomer", "a", 0, "v", kSetter), 0);
    // The expired slot is reused and the live ones are kept.
    EXPECT_EQ(store.slot(0).channel, "newcomer");
    EXPECT_EQ(store.slot(1).channel, "c1");
}

} // namespace
