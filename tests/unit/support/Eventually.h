#pragma once
// Waiting on what another thread or process does, without fixed sleeps:
//   eventually(condition)        polls until the condition holds; false when the limit
//                                passed first (the limit only keeps a fault from hanging)
//   holdsFor(span, condition)    polls for the whole span; false as soon as the condition
//                                fails (for "nothing more happens": wait first with
//                                eventually() for a sign that the cause was handled)
#include <chrono>
#include <thread>

namespace kora::test {

inline constexpr std::chrono::milliseconds kEventuallyLimit{10'000};
inline constexpr std::chrono::milliseconds kPollEvery{10};

template <class Condition>
bool eventually(Condition&& condition, std::chrono::milliseconds limit = kEventuallyLimit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(kPollEvery);
    }
    return true;
}

template <class Condition>
bool holdsFor(std::chrono::milliseconds span, Condition&& condition) {
    const auto end = std::chrono::steady_clock::now() + span;
    do {
        if (!condition()) return false;
        std::this_thread::sleep_for(kPollEvery);
    } while (std::chrono::steady_clock::now() < end);
    return condition();
}

} // namespace kora::test
