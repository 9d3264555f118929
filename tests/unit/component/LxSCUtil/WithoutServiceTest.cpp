// With no pcscd serving the socket, every entry point reports the stopped service in
// its own terms.
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LxSCUtil/CardChecks.h"
#include "LxSCUtil/LxSCCodes.h"
#include "LxSCUtil/LxSCUtil.h"
#include "LxSCUtil/ReaderWait.h"
#include "component/ComponentCodes.h"

namespace {

// Only the system's default socket path is checked, and only a socket counts; a regular file at
// that path does not.
bool pcscdSocketExists() {
    struct stat info {};
    return ::stat("/run/pcscd/pcscd.comm", &info) == 0 && S_ISSOCK(info.st_mode);
}

} // namespace

// The service-level checks return the component code kSmartCardServiceStopped. The per-call
// functions return kNoContext because no context can be established.
TEST(WithoutPcscd, eachEntryPointReportsTheMissingService) {
    ASSERT_FALSE(pcscdSocketExists()) << "a pcscd serves /run/pcscd/pcscd.comm; stop it to run this test";

    EXPECT_EQ(kora::scard::CheckReader(), kora::component::kSmartCardServiceStopped);
    EXPECT_EQ(kora::scard::SCardServiceDetect(), kora::component::kSmartCardServiceStopped);

    // Pre-filled so the empty result proves the list is cleared even when listing fails.
    std::vector<std::string> readers{"stale"};
    EXPECT_EQ(kora::scard::LxSCListReaders(readers), kora::scard::kNoContext);
    EXPECT_TRUE(readers.empty());

    std::unique_ptr<kora::scard::LxSCUtil> card;
    EXPECT_EQ(kora::scard::LxSCScanCardInReader("Kora Test Reader 00 00", false, card),
              kora::scard::kNoContext);
    EXPECT_EQ(card, nullptr);

    EXPECT_EQ(kora::scard::probeCardPresence(), kora::scard::kNoContext);

    kora::scard::ReaderWaiter waiter;
    EXPECT_EQ(waiter.open(), kora::scard::kNoContext);
}
