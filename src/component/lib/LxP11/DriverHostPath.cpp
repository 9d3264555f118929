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

// The file this code was loaded from (the component's library, or a program that links
// the layer).
std::filesystem::path thisCode() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&thisCode), &info) == 0 || info.dli_fname == nullptr) return {};
    std::error_code error;
    return std::filesystem::canonical(info.dli_fname, error);
}

std::string besideThisCode() {
    const auto self = thisCode();
    if (self.empty()) return {};
    std::error_code error;
    const auto program = self.parent_path() / kProgramName;
    return std::filesystem::is_regular_file(program, error) ? program.string() : std::string();
}

#ifdef KV_DRIVER_HOST_BUILT
// The build's copy, only for code that runs from the build tree itself: an installed
// component never starts a program from a build folder that may not exist there (or may
// be someone else's).
std::string builtCopy() {
    const std::string self = thisCode().string();
    const std::string tree = std::string(KV_BUILD_TREE) + "/";
    return self.compare(0, tree.size(), tree) == 0 ? std::string(KV_DRIVER_HOST_BUILT) : std::string();
}
#endif

} // namespace

std::string driverHostProgram() {
    std::lock_guard lock(pathMutex);
    if (chosenProgram().empty()) chosenProgram() = besideThisCode();
#ifdef KV_DRIVER_HOST_BUILT
    if (chosenProgram().empty()) chosenProgram() = builtCopy();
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
