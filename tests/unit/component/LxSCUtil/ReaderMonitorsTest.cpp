// The reader monitors against the fixture's pcscd: flags and call-backs follow the card.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LxSCUtil/LxSCUtil.h"
#include "LxSCUtil/ReaderMonitors.h"
#include "LxSCUtil/ReaderWait.h"
#include "VirtualPcscd.h"

using namespace kora::scard;

namespace {

// Counts call-backs; waiting for one is bounded only so that a broken monitor ends the
// test instead of hanging it.
class Notifications {
  public:
    // Runs as the monitors' call-back. It counts under the lock and wakes every waiter.
    void operator()() {
        std::lock_guard lock(mutex_);
        ++count_;
        changed_.notify_all();
    }
    // True once the count reaches the given value, false after 30 seconds.
    [[nodiscard]] bool waitFor(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return count_ >= count; });
    }
    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

} // namespace

TEST(ReaderMonitors, followTheCardOutAndBackIn) {
    kora::test::VirtualPcscd pcscd;
    KV_START_VIRTUAL_PCSCD(pcscd);
    std::vector<std::string> readers;
    ASSERT_EQ(LxSCListReaders(readers), 0);
    ReaderWaiter waiter;
    ASSERT_EQ(waiter.open(), 0);
    // Waits until the card is in before the monitors start, so their first count is 1.
    ASSERT_EQ(waiter.waitForCard(readers.front(), true, std::chrono::seconds(30)), WaitResult::changed);

    Notifications notifications;
    ReaderMonitors monitors;
    ASSERT_EQ(monitors.start([&] { notifications(); }), 0);
    // Virtual readers are dropped from the expected list because the monitors skip them.
    std::erase_if(readers,
                  [](const std::string& name) { return name.starts_with(kora::test::kIgnoredReaderName); });
    EXPECT_EQ(monitors.watchedReaders(), readers) << "every reader but the virtual ones";
    EXPECT_EQ(monitors.cardCount(), 1);

    ASSERT_TRUE(pcscd.removeCard());
    ASSERT_TRUE(notifications.waitFor(1));
    EXPECT_EQ(monitors.cardCount(), 0);

    ASSERT_TRUE(pcscd.insertCard());
    ASSERT_TRUE(notifications.waitFor(2));
    EXPECT_EQ(monitors.cardCount(), 1);

    monitors.stop();
    // Exactly two call-backs, one for the removal and one for the insertion, and none after stop.
    EXPECT_EQ(notifications.count(), 2);
}

TEST(ReaderMonitors, virtualReadersAndReadersPastTheLimitsAreNotWatched) {
    kora::test::VirtualPcscd pcscd;
    KV_START_VIRTUAL_PCSCD(pcscd);
    std::vector<std::string> readers;
    ASSERT_EQ(LxSCListReaders(readers), 0);
    ASSERT_FALSE(readers.empty());

    // kMaxWatchedReaders plus one copies of a real reader, with a virtual reader, a reader that
    // does not exist and an overlong name put in front. Only the first kMaxWatchedReaders copies
    // are expected to be watched.
    std::vector<std::string> asked(kMaxWatchedReaders + 1, readers.front());
    asked.insert(asked.begin(), std::string(kMaxWatchedNameLength + 1, 'R'));
    asked.insert(asked.begin(), "Kora No Such Reader");
    asked.insert(asked.begin(), std::string(kora::test::kIgnoredReaderName) + " 00 00");
    ReaderMonitors monitors;
    ASSERT_EQ(monitors.start(asked, {}), 0);
    EXPECT_EQ(monitors.watchedReaders(), std::vector<std::string>(kMaxWatchedReaders, readers.front()));
}
