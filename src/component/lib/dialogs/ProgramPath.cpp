// Where the dialog program is: the program folder holds it beside the component library
// (bin/KoraVeltraDialog next to bin/KoraLxGPKICryptATL.so).
#include <mutex>

#include <dlfcn.h>

#include "dialogs/DialogProtocol.h"
#include "dialogs/Prompts.h"

namespace kora::dialogs {
namespace {

std::mutex pathMutex;
std::filesystem::path& chosenProgram() {
    static std::filesystem::path program;
    return program;
}

std::filesystem::path besideThisCode() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&besideThisCode), &info) == 0 || info.dli_fname == nullptr) return {};
    std::error_code ignored;
    const auto self = std::filesystem::canonical(info.dli_fname, ignored);
    if (self.empty()) return {};
    return self.parent_path() / protocol::kProgramName;
}

} // namespace

std::filesystem::path dialogProgram() {
    std::lock_guard lock(pathMutex);
    if (chosenProgram().empty()) chosenProgram() = besideThisCode();
    return chosenProgram();
}

void setDialogProgram(const std::filesystem::path& program) {
    std::lock_guard lock(pathMutex);
    chosenProgram() = program;
}

} // namespace kora::dialogs
