// The PC/SC layer against a real pcscd with the vpcd virtual readers and a virtual
// ISO 7816 card (tests/fixtures/pcscd-virtual.sh).
#include <winscard.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LxSCUtil/CardChecks.h"
#include "LxSCUtil/LxSCCodes.h"
#include "LxSCUtil/LxSCUtil.h"
#include "LxSCUtil/ReaderNames.h"
#include "LxSCUtil/ReaderWait.h"
#include "VirtualPcscd.h"

using namespace kora::scard;
using kora::test::VirtualPcscd;

namespace {

// Long enough for pcscd to notice a card on a loaded machine; only reached on failure.
constexpr std::chrono::seconds kPatience{30};

// Every reader name as the service reports it, virtual ones included.
std::vector<std::string> serviceReaderNames() {
    // Asks the service directly instead of going through LxSCListReaders, so the fixture's list
    // can be compared with what pcscd itself offers. Any failure gives an empty list.
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS) return {};
    DWORD length = 0;
    std::vector<std::string> names;
    // The first call passes no buffer and only learns the length of the multi-string, terminators
    // included. The second call fills a buffer of exactly that size.
    if (SCardListReaders(context, nullptr, nullptr, &length) == SCARD_S_SUCCESS) {
        std::string buffer(length, '\0');
        if (SCardListReaders(context, nullptr, buffer.data(), &length) == SCARD_S_SUCCESS)
            names = splitMultiString(buffer.data(), buffer.size());
    }
    // Reached on every path after the context was established, so the context is released even
    // when listing fails.
    SCardReleaseContext(context);
    return names;
}

// SetUp starts the virtual pcscd, opens the waiter and takes the first listed reader as the card
// reader. It then waits until that reader reports a card, so every test begins with the card
// inserted.
class VirtualReader : public ::testing::Test {
  protected:
    void SetUp() override {
        KV_START_VIRTUAL_PCSCD(pcscd_);
        ASSERT_EQ(waiter_.open(), 0);
        ASSERT_EQ(LxSCListReaders(readers_), 0);
        ASSERT_FALSE(readers_.empty());
        cardReader_ = readers_.front();
        ASSERT_EQ(waiter_.waitForCard(cardReader_, true, kPatience), WaitResult::changed)
            << "the virtual card never showed up in " << cardReader_;
    }

    // Waits until the waiter sees the reader empty. Without that wait, a call made right after the
    // removal could still see the card.
    void removeCard() {
        ASSERT_TRUE(pcscd_.removeCard());
        ASSERT_EQ(waiter_.waitForCard(cardReader_, false, kPatience), WaitResult::changed);
    }

    VirtualPcscd pcscd_;
    ReaderWaiter waiter_;
    std::vector<std::string> readers_;
    std::string cardReader_;
};

} // namespace

// The list must include a reader named as a virtual one, and must equal the service's list
// exactly. This shows LxSCListReaders drops nothing, virtual readers included.
TEST_F(VirtualReader, listsEveryReaderTheServiceOffers) {
    const std::vector<std::string> all = serviceReaderNames();
    ASSERT_TRUE(std::any_of(all.begin(), all.end(), [](const std::string& name) {
        return name.starts_with(kora::test::kIgnoredReaderName) && isVirtualReader(name);
    })) << "the service should offer a reader named as a virtual one";
    EXPECT_EQ(readers_, all);
    EXPECT_EQ(CheckReader(), 0);
    EXPECT_EQ(SCardServiceDetect(), 0);
}

TEST_F(VirtualReader, connectsToTheCardAndExchangesAnApdu) {
    std::unique_ptr<LxSCUtil> card;
    ASSERT_EQ(LxSCScanCardInReader(cardReader_, false, card), 0);
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->cardPresent());
    EXPECT_EQ(card->readerName(), cardReader_);
    EXPECT_GE(card->atr().size(), 2u);
    EXPECT_EQ(card->atr().front(), 0x3B); // direct convention
    EXPECT_TRUE(card->activeProtocol() == kProtocolT0 || card->activeProtocol() == kProtocolT1);

    // The test card has no such application: a status word that is not 9000 is still
    // an exchange.
    kora::SecretBytes response{0xEE};
    unsigned statusWord = 0;
    ASSERT_EQ(sendRawAPDUEx(*card, kSelectGpkiApplication, response, statusWord, false), 0);
    // Only SW1 is checked, so any 6Axx answer passes.
    EXPECT_EQ(statusWord >> 8, 0x6Au) << std::hex << statusWord;
    EXPECT_TRUE(response.empty());

    // GET CHALLENGE of 8 bytes: the answer's data stay, the status word goes.
    const std::uint8_t getChallenge[] = {0x00, 0x84, 0x00, 0x00, 0x08};
    // The same response object is reused, so its 8 bytes come from this exchange alone.
    ASSERT_EQ(sendRawAPDUEx(*card, getChallenge, response, statusWord, true), 0);
    EXPECT_EQ(statusWord, 0x9000u);
    EXPECT_EQ(response.size(), 8u);
}

// The card pointer starts out holding an object, so checking for null afterwards shows that a
// failed connect resets it.
TEST_F(VirtualReader, connectingWithoutACardFailsAndClearsTheObject) {
    // The driver's second slot of the test reader never holds a card.
    ASSERT_GE(readers_.size(), 2u);
    for (const std::string& reader : {readers_[1], std::string("Kora No Such Reader")}) {
        std::unique_ptr<LxSCUtil> card = std::make_unique<LxSCUtil>();
        EXPECT_EQ(LxSCScanCardInReader(reader, false, card), kConnectFailed) << reader;
        EXPECT_EQ(card, nullptr) << reader;
    }
}

// The probe succeeds if any reader holds a card. Each insert or removal is waited for before
// probing, because pcscd reports the change some time later.
TEST_F(VirtualReader, probeFindsTheCardInAnyReaderAndNotAnEmptyOne) {
    EXPECT_EQ(probeCardPresence(), 0);
    removeCard();
    EXPECT_EQ(probeCardPresence(), kConnectFailed);

    // A reader named as a virtual one is probed like any other.
    const std::string virtualReader = std::string(kora::test::kIgnoredReaderName) + " 00 00";
    ASSERT_TRUE(pcscd_.insertCardInIgnoredReader());
    ASSERT_EQ(waiter_.waitForCard(virtualReader, true, kPatience), WaitResult::changed);
    EXPECT_EQ(probeCardPresence(), 0);
    ASSERT_TRUE(pcscd_.removeCard());
    ASSERT_EQ(waiter_.waitForCard(virtualReader, false, kPatience), WaitResult::changed);

    ASSERT_TRUE(pcscd_.insertCard());
    ASSERT_EQ(waiter_.waitForCard(cardReader_, true, kPatience), WaitResult::changed);
    EXPECT_EQ(probeCardPresence(), 0);
}

// After the card is pulled, the connection still exists but the exchange reports kCardRemoved.
TEST_F(VirtualReader, exchangeWithAPulledCardReportsItsRemoval) {
    std::unique_ptr<LxSCUtil> card;
    ASSERT_EQ(LxSCScanCardInReader(cardReader_, false, card), 0);
    removeCard();
    kora::SecretBytes response;
    // Preset to a nonzero value to show that the failed exchange zeroes the status word.
    unsigned statusWord = 0x1234;
    EXPECT_EQ(sendRawAPDUEx(*card, kSelectGpkiApplication, response, statusWord, false), kCardRemoved);
    EXPECT_EQ(statusWord, 0u);
}

TEST_F(VirtualReader, waitSeesTheCardGoAndComeBack) {
    ReaderState state;
    ASSERT_EQ(waiter_.readState(cardReader_, state), 0);
    EXPECT_TRUE(state.present());
    // With a zero timeout and no change since the state was read, the wait returns timedOut at
    // once instead of blocking.
    EXPECT_EQ(waiter_.waitForChange(cardReader_, state, std::chrono::milliseconds(0)), WaitResult::timedOut);

    ASSERT_TRUE(pcscd_.removeCard());
    ASSERT_EQ(waiter_.waitForChange(cardReader_, state, kPatience), WaitResult::changed);
    // waitForChange may report any change, so the test also waits for the reader to be empty
    // before reading the state again.
    ASSERT_EQ(waiter_.waitForCard(cardReader_, false, kPatience), WaitResult::changed);
    ASSERT_EQ(waiter_.readState(cardReader_, state), 0);
    EXPECT_TRUE(state.empty());
    EXPECT_FALSE(state.present());

    ASSERT_TRUE(pcscd_.insertCard());
    EXPECT_EQ(waiter_.waitForCard(cardReader_, true, kPatience), WaitResult::changed);

    // An unknown reader name makes readState fail with kReaderStateFailed.
    EXPECT_EQ(waiter_.readState("Kora No Such Reader", state), kReaderStateFailed);
}

TEST_F(VirtualReader, cancelEndsAWaitWithoutTimeout) {
    ReaderState state;
    ASSERT_EQ(waiter_.readState(cardReader_, state), 0);
    std::atomic<bool> done{false};
    // This value is written only by the monitor thread; the join below makes the write visible
    // before result is checked.
    WaitResult result = WaitResult::failed;
    std::thread monitor([&] {
        result = waiter_.waitForChange(cardReader_, state, std::nullopt);
        done = true;
    });
    // A cancel that comes before the wait has begun is lost, so it is repeated.
    while (!done) {
        waiter_.cancel();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    monitor.join();
    EXPECT_EQ(result, WaitResult::cancelled);
}
