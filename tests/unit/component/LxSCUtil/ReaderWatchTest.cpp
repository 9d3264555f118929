// The reader watcher behind the reader check, against a real pcscd with the virtual
// readers: it answers without asking pcscd each time, and a pcscd that stops and starts
// again is reported and then served again.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "LxSCUtil/CardChecks.h"
#include "LxSCUtil/ReaderWatch.h"
#include "VirtualPcscd.h"
#include "component/ComponentCodes.h"

namespace {

using kora::scard::watchedReaders;

template <class Condition>
bool within(std::chrono::seconds limit, Condition condition) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(ReaderWatch, followsAPcscdThatStopsAndStartsAgain) {
    kora::test::VirtualPcscd pcscd;
    KV_START_VIRTUAL_PCSCD(pcscd);
    ASSERT_TRUE(within(std::chrono::seconds(10), [] { return watchedReaders().known && watchedReaders().readers > 0; }));
    EXPECT_EQ(kora::scard::CheckReader(), 0);
    pcscd.stop();
    EXPECT_TRUE(within(std::chrono::seconds(2),
                       [] { return kora::scard::CheckReader() == kora::component::kSmartCardServiceStopped; }));
    EXPECT_FALSE(watchedReaders().known);

    KV_START_VIRTUAL_PCSCD(pcscd);
    EXPECT_TRUE(within(std::chrono::seconds(10), [] { return kora::scard::CheckReader() == 0; }));
    EXPECT_TRUE(within(std::chrono::seconds(10), [] { return watchedReaders().known; })) << "watching again";
}

} // namespace
