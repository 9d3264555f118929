// Which run of pcscd serves: told by its socket and the pid file beside it, without
// asking pcscd. Files stand in for them here (the client library's socket name is moved
// with PCSCLITE_CSOCK_NAME).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "LxSCUtil/CardChecks.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;

void makeAnew(const fs::path& path) {
    fs::remove(path);
    // File times move in clock ticks (a few ms): a restart is never quicker than that.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ofstream(path) << "x";
}

TEST(ServiceInstance, aPcscdStartedAgainIsAnotherRunEvenOnTheSystemsKeptSocket) {
    kora::test::TempFolder folder;
    const fs::path socket = folder.path() / "pcscd.comm";
    const kora::test::ScopedEnv socketName("PCSCLITE_CSOCK_NAME", socket.string());
    EXPECT_EQ(kora::scard::serviceInstance(), std::nullopt) << "no socket, no pcscd";

    std::ofstream(socket) << "x";
    std::ofstream(folder.path() / "pcscd.pid") << "1";
    const auto first = kora::scard::serviceInstance();
    ASSERT_TRUE(first);
    EXPECT_EQ(kora::scard::serviceInstance(), first);

    makeAnew(folder.path() / "pcscd.pid"); // started on demand behind a socket the system keeps
    const auto second = kora::scard::serviceInstance();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);

    makeAnew(socket); // started again with a socket of its own
    EXPECT_NE(kora::scard::serviceInstance(), second);
}

} // namespace
