// The re-plug procedure with scripted windows: the card of the fixture's pcscd and USB
// tokens in a private sysfs tree are pulled out and put in while it watches.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LxSCUtil/LxSCUtil.h"
#include "LxSCUtil/ReaderWait.h"
#include "LxSCUtil/Replug.h"
#include "TempFolder.h"
#include "VirtualPcscd.h"
#include "component/ComponentCodes.h"

using namespace kora::scard;
using kora::test::ScopedEnv;
using kora::test::TempFolder;
namespace codes = kora::component;

namespace {

// A time limit long enough for pcscd to notice the card on a loaded machine; reached
// only when the procedure misses a change.
constexpr int kPatientLimit = 30;

// Stands in for the windows: records what was shown and lets the test act when the
// re-plug window changes its phase (as the user would on reading it).
class ScriptedUi : public ReplugUi {
  public:
    std::function<void(int phase)> onPhase;
    int codeResult = codes::kOk;
    bool cancelOnOpen = false;

    std::vector<std::string> windows; // "code", "replug <mode>", "confirm", "wait <s>", in order
    std::vector<int> phases;          // each phase as it was first shown
    std::vector<int> seconds;         // the seconds left, each time shown

    int verificationCode(bool shuffle) override {
        windows.push_back(shuffle ? "code shuffled" : "code");
        return codeResult;
    }
    int openReplug(int mode) override {
        windows.push_back("replug " + std::to_string(mode));
        return codes::kOk;
    }
    void showPhase(int phase, int secondsLeft) override {
        seconds.push_back(secondsLeft);
        if (!phases.empty() && phases.back() == phase) return;
        phases.push_back(phase);
        if (onPhase) onPhase(phase);
    }
    int windowResult(std::chrono::milliseconds timeout) override {
        if (cancelOnOpen) return codes::kCancelled;
        std::this_thread::sleep_for(timeout);
        return -1;
    }
    void closeReplug() override { windows.push_back("closed"); }
    int confirmInserted() override {
        windows.push_back("confirm");
        return codes::kOk;
    }
    int pleaseWait(int secondsToWait) override {
        windows.push_back("wait " + std::to_string(secondsToWait));
        return codes::kOk;
    }
};

// /sys/bus/usb/devices under a private root; known tokens are the built-in rows'
// numbers (a GemPC Twin reader here).
class Sysfs {
  public:
    Sysfs() : env_("KORAVELTRA_SYSFS_ROOT", root_.path().string()) {
        std::filesystem::create_directories(devices());
    }
    void plugToken(const std::string& port, const char* authorized = "1") const {
        const auto folder = devices() / port;
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "idVendor") << "08e6\n";
        std::ofstream(folder / "idProduct") << "3437\n";
        std::ofstream(folder / "authorized") << authorized << "\n";
    }
    void pullToken(const std::string& port) const { std::filesystem::remove_all(devices() / port); }

  private:
    std::filesystem::path devices() const { return root_.path() / "bus/usb/devices"; }
    TempFolder root_;
    ScopedEnv env_;
};

// The fixture's pcscd with its card in the test reader (or pulled out first).
class ReplugWithReader : public ::testing::Test {
  protected:
    void SetUp() override {
        KV_START_VIRTUAL_PCSCD(pcscd_);
        ASSERT_EQ(waiter_.open(), 0);
        std::vector<std::string> readers;
        ASSERT_EQ(LxSCListReaders(readers), 0);
        ASSERT_FALSE(readers.empty());
        reader_ = readers.front();
        ASSERT_EQ(waiter_.waitForCard(reader_, true, std::chrono::seconds(kPatientLimit)),
                  WaitResult::changed);
    }
    void removeCard() {
        ASSERT_TRUE(pcscd_.removeCard());
        ASSERT_EQ(waiter_.waitForCard(reader_, false, std::chrono::seconds(kPatientLimit)),
                  WaitResult::changed);
    }

    Sysfs sysfs_; // empty: only the virtual card counts
    kora::test::VirtualPcscd pcscd_;
    ReaderWaiter waiter_;
    std::string reader_;
};

} // namespace

TEST_F(ReplugWithReader, pullingTheCardOutAndBackInSucceedsThenConfirmsAndCountsDown) {
    ScriptedUi ui;
    ui.onPhase = [&](int phase) {
        if (phase == kPhaseRemove) {
            EXPECT_TRUE(pcscd_.removeCard());
        }
        if (phase == kPhaseInsert) {
            EXPECT_TRUE(pcscd_.insertCard());
        }
    };
    const int flags = kReplugRemoveAndInsert | kReplugConfirmInserted;
    EXPECT_EQ(runReplug(flags, 0x0300 | kPatientLimit, ui), codes::kOk);
    EXPECT_EQ(ui.phases, (std::vector<int>{kPhaseRemove, kPhaseInsert}));
    EXPECT_EQ(ui.windows, (std::vector<std::string>{"replug 65536", "closed", "confirm", "wait 3"}));
}

TEST_F(ReplugWithReader, doingNothingEndsWhenTheTimeLimitRunsOut) {
    ScriptedUi ui;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(runReplug(kReplugRemoveAndInsert | kReplugConfirmInserted, 0x0302, ui), codes::kReplugTimeOut);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_EQ(ui.phases, (std::vector<int>{kPhaseRemove}));
    EXPECT_EQ(ui.seconds, (std::vector<int>{2, 1}));
    // Neither the confirmation nor the countdown follows a failed re-plug.
    EXPECT_EQ(ui.windows, (std::vector<std::string>{"replug 65536", "closed"}));
}

TEST_F(ReplugWithReader, pcscdStoppingWhileTheCardIsInEndsAtTheNextTick) {
    ScriptedUi ui;
    ui.onPhase = [&](int phase) {
        if (phase == kPhaseRemove) pcscd_.stop();
    };
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(runReplug(kReplugRemoveAndInsert, 5, ui), codes::kSmartCardServiceStopped);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4)); // not the time-out
}

TEST_F(ReplugWithReader, insertOnlySucceedsAsSoonAsACardComes) {
    removeCard();
    ScriptedUi ui;
    ui.onPhase = [&](int phase) {
        if (phase == kPhaseInsert) {
            EXPECT_TRUE(pcscd_.insertCard());
        }
    };
    EXPECT_EQ(runReplug(kReplugInsert, kPatientLimit, ui), codes::kOk);
    EXPECT_EQ(ui.phases, (std::vector<int>{kPhaseInsert}));
    EXPECT_EQ(ui.seconds.front(), kPatientLimit);
}

TEST_F(ReplugWithReader, removeAndInsertWithNothingInWaitsForAFirstInsertion) {
    removeCard();
    ScriptedUi ui;
    ui.onPhase = [&](int phase) {
        if (phase == kPhaseFirstInsert || phase == kPhaseInsert) {
            EXPECT_TRUE(pcscd_.insertCard());
        }
        if (phase == kPhaseRemove) {
            EXPECT_TRUE(pcscd_.removeCard());
        }
    };
    EXPECT_EQ(runReplug(kReplugRemoveAndInsert, 0, ui), codes::kOk); // no limit: -1 shown
    EXPECT_EQ(ui.phases, (std::vector<int>{kPhaseFirstInsert, kPhaseRemove, kPhaseInsert}));
    EXPECT_EQ(ui.seconds.front(), -1);
}

TEST_F(ReplugWithReader, aSwitchedOffTokenWithNothingInEndsBeforeAnyWindow) {
    removeCard();
    sysfs_.plugToken("1-1", "0");
    ScriptedUi ui;
    EXPECT_EQ(runReplug(kReplugInsert, kPatientLimit, ui), codes::kSmartCardServiceStopped);
    EXPECT_TRUE(ui.windows.empty());

    // Switched on again, the token is in: the window asks to pull it out.
    sysfs_.plugToken("1-1", "1");
    ui.cancelOnOpen = true;
    EXPECT_EQ(runReplug(kReplugInsert, kPatientLimit, ui), codes::kCancelled);
    EXPECT_EQ(ui.phases, (std::vector<int>{kPhaseRemove}));
    EXPECT_EQ(ui.windows, (std::vector<std::string>{"replug 131072", "closed"}));
}

// Without pcscd: only the USB tokens in sysfs can be re-plugged.
TEST(Replug, aUsbTokenPulledOutAndBackInSucceedsWithoutTheCardService) {
    Sysfs sysfs;
    sysfs.plugToken("1-1");
    ScriptedUi ui;
    ui.onPhase = [&](int phase) {
        if (phase == kPhaseRemove) {
            sysfs.pullToken("1-1");
        }
        if (phase == kPhaseInsert) {
            sysfs.plugToken("1-2");
        }
    };
    EXPECT_EQ(runReplug(kReplugRemoveAndInsert, kPatientLimit, ui), codes::kOk);
    EXPECT_EQ(ui.phases, (std::vector<int>{kPhaseRemove, kPhaseInsert}));
}

TEST(Replug, aStoppedCardServiceWithNothingInEndsBeforeAnyWindow) {
    Sysfs sysfs;
    ScriptedUi ui;
    for (const int mode : {kReplugRemoveAndInsert, kReplugInsert})
        EXPECT_EQ(runReplug(mode, kPatientLimit, ui), codes::kSmartCardServiceStopped) << mode;
    EXPECT_TRUE(ui.windows.empty());
}

// The steps before and around the re-plug window, with nothing to watch.
TEST(Replug, verificationCodeComesFirstAndTheNoDialogFlagSkipsTheWindow) {
    Sysfs sysfs;
    const struct {
        int flags;
        int codeResult;
        int expected;
        std::vector<std::string> windows;
    } cases[] = {
        {0, codes::kOk, codes::kOk, {}},
        {kReplugRemoveAndInsert | kReplugNoDialog | kReplugConfirmInserted, codes::kOk, codes::kOk, {}},
        {kReplugVerificationCode | kReplugInsert | kReplugNoDialog, codes::kOk, codes::kOk, {"code"}},
        {kReplugVerificationCode | kReplugShuffleCode, codes::kOk, codes::kOk, {"code shuffled"}},
        {kReplugVerificationCode | kReplugRemoveAndInsert,
         codes::kWrongVerificationCode,
         codes::kWrongVerificationCode,
         {"code"}},
        {kReplugVerificationCode | kReplugInsert, codes::kCancelled, codes::kCancelled, {"code"}},
    };
    for (const auto& c : cases) {
        ScriptedUi ui;
        ui.codeResult = c.codeResult;
        EXPECT_EQ(runReplug(c.flags, 0x0305, ui), c.expected) << std::hex << c.flags;
        EXPECT_EQ(ui.windows, c.windows) << std::hex << c.flags;
    }
}
