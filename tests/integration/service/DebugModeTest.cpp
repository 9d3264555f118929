// The debug-mode semaphore the monitor pulses: however many pulses wait in it, the
// service's log follows its settings as they are, never flipping once per pulse.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <fcntl.h>
#include <semaphore.h>
#include <unistd.h>

#include "ServiceProcess.h"

namespace kora::test {
namespace {

std::size_t lastOf(const std::string& text, const std::string& piece) {
    const auto at = text.rfind(piece);
    return at == std::string::npos ? 0 : at + 1;
}

TEST(DebugModeWatcher, pulsesThatPiledUpLeaveTheLogAsItsSettingsSay) {
    TestService service;
    ASSERT_TRUE(service.process.started());
    const std::string name = "/KoraVeltra_DEBUG_MODE." + std::to_string(::getuid());
    sem_t* event = ::sem_open(name.c_str(), O_CREAT, 0600, 0);
    ASSERT_NE(event, SEM_FAILED);
    for (int i = 0; i < 3; ++i) ::sem_post(event);
    ::sem_close(event);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    const std::string log = service.process.logText();
    EXPECT_GT(lastOf(log, "Log state: Enable"), lastOf(log, "Log state: Disable"))
        << "the settings file still asks for the log\n"
        << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
}

} // namespace
} // namespace kora::test
