// Requests on different connections and listeners are handled one after the other.
// (The answers themselves may reach the two clients in either order, as each listener
// thread sends its own; the log shows the order of handling.)
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "LogText.h"
#include "RequestCoding.h"
#include "ServiceCalls.h"
#include "ServiceProcess.h"

namespace kora::test {
namespace {

using Clock = std::chrono::steady_clock;

TEST(ServiceConcurrency, requestsOnTwoListenersDoNotOverlap) {
    TestService service;
    ASSERT_TRUE(service.process.started()) << service.home.logText();
    std::string sessions[2];
    for (auto& id : sessions) {
        const Answer opened = post(service.process, jsonObject(testAdapterRequest("VeltraEcho")));
        ASSERT_EQ(opened.result(), "0");
        id = opened["SessionID"];
    }
    auto sleeper = [&](int index, const char* marker, const char* ms) {
        const std::string request = jsonObject(
            {{"FunctionName", "TestSleep"}, {"SessionId", sessions[index]}, {"ms", ms}, {"marker", marker}});
        return post(service.process, request, pageHeaders(service.process.ports()[index]), index);
    };

    // The long sleep is in the adapter before the short one is sent.
    auto longer = std::async(std::launch::async, sleeper, 0, "first-sleeper", "1500");
    const auto giveUp = Clock::now() + std::chrono::seconds(20);
    while (!service.home.logContains("first-sleeper") && Clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(service.home.logContains("first-sleeper")) << "the first request never reached the service";
    auto shorter = std::async(std::launch::async, sleeper, 1, "second-sleeper", "1");

    EXPECT_EQ(longer.get().result(), "slept");
    EXPECT_EQ(shorter.get().result(), "slept");
    // The second request is dumped to the log when its handling starts; that must come
    // after the first one's adapter answer, else the two ran side by side.
    EXPECT_TRUE(loggedInOrder(service.home.logText(), "Component result: slept", "second-sleeper"))
        << service.home.logText();
}

} // namespace
} // namespace kora::test
