// Requests on different connections and listeners are handled one after the other.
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

struct TimedAnswer {
    Answer answer;
    Clock::time_point arrived;
};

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
        Answer answer = post(service.process, request, pageHeaders(service.process.ports()[index]), index);
        return TimedAnswer{std::move(answer), Clock::now()};
    };

    // The long sleep is in the adapter before the short one is sent.
    auto longer = std::async(std::launch::async, sleeper, 0, "first-sleeper", "1500");
    const auto giveUp = Clock::now() + std::chrono::seconds(20);
    while (!service.home.logContains("first-sleeper") && Clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(service.home.logContains("first-sleeper")) << "the first request never reached the service";
    auto shorter = std::async(std::launch::async, sleeper, 1, "second-sleeper", "1");

    const TimedAnswer first = longer.get();
    const TimedAnswer second = shorter.get();
    EXPECT_EQ(first.answer.result(), "slept");
    EXPECT_EQ(second.answer.result(), "slept");
    EXPECT_LT(first.arrived, second.arrived) << "the short request ran beside the long one";
    EXPECT_TRUE(loggedInOrder(service.home.logText(), "Component result: slept", "second-sleeper"))
        << "the second request was taken up before the first one's answer";
}

} // namespace
} // namespace kora::test
