// Callbacks a C main loop calls: an exception stops at the trampoline, is logged, and
// the loop gets the result type's zero.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "VeltraUtil/GuardedCallback.h"

namespace {

// Counts completed runs of activateHandler. The throwing calls never reach the increment, so the
// final check for 1 shows that only the call with data ran the body.
int handled = 0;

int keyHandler(void* event, int) {
    if (event == nullptr) throw std::runtime_error("no event");
    return 1;
}

void activateHandler(void* data) {
    if (data == nullptr) throw 42; // not a std::exception
    ++handled;
}

TEST(GuardedCallback, anExceptionEndsAtTheTrampolineLoggedAndTheCallerGetsZero) {
    const auto key = kora::guarded<keyHandler>();
    // Proven at compile time: the wrapper is noexcept, so no exception can cross into the C loop
    // that calls it.
    static_assert(noexcept(key(nullptr, 0)));
    int event = 0;
    EXPECT_EQ(key(&event, 0), 1) << "a callback that returns passes its result on";

    testing::internal::CaptureStderr();
    EXPECT_EQ(key(nullptr, 0), 0);
    // The thrown int has no what(), so the trampoline logs a fixed text for it, checked below. The
    // void form has no zero to return.
    kora::guarded<activateHandler>()(nullptr);
    const auto timeout = kora::guarded([](void* data) -> int {
        if (data == nullptr) throw std::logic_error("timer without data");
        return 1;
    });
    EXPECT_EQ(timeout(nullptr), 0) << "a throwing timer is removed (FALSE)";
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("Callback exception: no event"), std::string::npos) << logged;
    EXPECT_NE(logged.find("Callback exception: not a std::exception"), std::string::npos) << logged;
    EXPECT_NE(logged.find("Callback exception: timer without data"), std::string::npos) << logged;

    kora::guarded<activateHandler>()(&event);
    EXPECT_EQ(handled, 1);
}

} // namespace
