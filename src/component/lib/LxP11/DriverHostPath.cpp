// The driver host program's place: chosen by the program, beside this code, or the
// build's own copy (tests and benchmarks link the layer into programs elsewhere).
#include <atomic>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <dlfcn.h>

#include "LxP11/DriverHost.h"

namespace kora::p11 {
namespace {

constexpr const char* kProgramName = "KoraVeltraDriverHost";

std::mutex pathMutex;
std::string& chosenProgram() {
    static std::string program;
    return program;
}

std::string besideThisCode() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&besideThisCode), &info) == 0 || info.dli_fname == nullptr) return {};
    std::error_code error;
    const auto self = std::filesystem::canonical(info.dli_fname, error);
    if (self.empty()) return {};
    const auto program = self.parent_path() / kProgramName;
    return std::filesystem::is_regular_file(program, error) ? program.string() : std::string();
}

} // namespace

std::string driverHostProgram() {
    std::lock_guard lock(pathMutex);
    if (chosenProgram().empty()) chosenProgram() = besideThisCode();
#ifdef KV_DRIVER_HOST_BUILT
    if (chosenProgram().empty()) chosenProgram() = KV_DRIVER_HOST_BUILT;
#endif
    return chosenProgram();
}

void setDriverHostProgram(const std::string& program) {
    std::lock_guard lock(pathMutex);
    chosenProgram() = program;
}

namespace {
std::atomic<bool> inChildProcesses{true};
} // namespace

void setDriversInChildProcesses(bool inChildren) noexcept {
    inChildProcesses = inChildren;
}

bool driversInChildProcesses() noexcept {
    return inChildProcesses;
}

} // namespace kora::p11
