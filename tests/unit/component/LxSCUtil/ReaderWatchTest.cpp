// The reader watcher behind the reader check, against a real pcscd with the virtual
// readers: it answers without asking pcscd each time, and a pcscd that stops and starts
// again is reported and then served again.
#include <chrono>

#include <gtest/gtest.h>

#include "Eventually.h"
#include "LxSCUtil/CardChecks.h"
#include "LxSCUtil/ReaderWatch.h"
#include "VirtualPcscd.h"
#include "component/ComponentCodes.h"

namespace {

using kora::scard::watchedReaders;
using kora::test::eventually;

TEST(ReaderWatch, followsAPcscdThatStopsAndStartsAgain) {
    kora::test::VirtualPcscd pcscd;
    KV_START_VIRTUAL_PCSCD(pcscd);
    ASSERT_TRUE(eventually([] { return watchedReaders().known && watchedReaders().readers > 0; }));
    EXPECT_EQ(kora::scard::CheckReader(), 0);
    pcscd.stop();
    EXPECT_TRUE(eventually([] { return kora::scard::CheckReader() == kora::component::kSmartCardServiceStopped; },
                           std::chrono::seconds(2)));
    EXPECT_FALSE(watchedReaders().known);

    KV_START_VIRTUAL_PCSCD(pcscd);
    EXPECT_TRUE(eventually([] { return kora::scard::CheckReader() == 0; }));
    EXPECT_TRUE(eventually([] { return watchedReaders().known; })) << "watching again";
}

} // namespace
