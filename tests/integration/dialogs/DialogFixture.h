#pragma once
// The window tests' fixture: one private desktop for the whole program, the prompts
// pointed at the built dialog program, and a prompt run on its own thread while the
// test acts as the person in front of the screen.
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "XvfbDesktop.h"
#include "dialogs/Prompts.h"

namespace kora::test {

class DialogTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { desktop_ = new XvfbDesktop(); }
    static void TearDownTestSuite() {
        delete desktop_;
        desktop_ = nullptr;
        desktopStarted_ = false;
    }
    void SetUp() override {
        if (!desktopStarted_) {
            KV_START_XVFB_DESKTOP(*desktop_);
            desktopStarted_ = true;
        }
        dialogs::setDialogProgram(KV_TEST_DIALOG_PROGRAM);
    }

    // Runs the prompt on its own thread; get() its code once the window was handled.
    static std::future<int> prompt(std::function<int()> ask) { return std::async(std::launch::async, std::move(ask)); }

    // Where the screenshots of the windows are kept.
    static std::filesystem::path artefact(const std::string& name) {
        return std::filesystem::path(KV_TEST_ARTEFACT_DIR) / (name + ".png");
    }

    static inline XvfbDesktop* desktop_ = nullptr;
    static inline bool desktopStarted_ = false;
};

// Waits for the prompt's code, failing instead of hanging when the window stays.
inline int codeOf(std::future<int>& pending, std::chrono::seconds limit = std::chrono::seconds(20)) {
    if (pending.wait_for(limit) != std::future_status::ready) return -1;
    return pending.get();
}

} // namespace kora::test
