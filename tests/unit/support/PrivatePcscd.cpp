// Linked into the card test programs where the machine allows namespaces: before main,
// the program starts itself again through tests/fixtures/private-pcscd.sh, so that it,
// the fixture's pcscd and virtual card, and the service it starts share a /run/pcscd, a
// loop-back and a process tree of their own. Card tests then run side by side and beside
// the machine's own pcscd, and nothing they start outlives them.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Set in the program started again, so it goes on to main.
constexpr const char* kInsideVariable = "KV_PRIVATE_PCSCD";

std::vector<std::string> commandLine() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(file)), {});
    std::vector<std::string> arguments;
    for (std::size_t at = 0; at < all.size();) {
        const std::size_t end = all.find('\0', at);
        arguments.push_back(all.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return arguments;
}

[[maybe_unused]] const bool kInside = [] {
    if (std::getenv(kInsideVariable) != nullptr) return true;
    std::vector<std::string> arguments = commandLine();
    // Listing the tests (the build does) reaches no reader.
    for (const auto& argument : arguments)
        if (argument.rfind("--gtest_list_tests", 0) == 0) return false;
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0 || arguments.empty()) {
        std::perror("private pcscd: /proc/self");
        std::_Exit(1);
    }
    self[length] = '\0';
    ::setenv(kInsideVariable, "1", 1);
    std::vector<std::string> line{"bash", KV_TEST_PRIVATE_PCSCD_SCRIPT, "run", self};
    line.insert(line.end(), arguments.begin() + 1, arguments.end());
    std::vector<char*> argv;
    for (auto& argument : line) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    ::execvp("bash", argv.data());
    std::perror("private pcscd: bash");
    std::_Exit(1);
}();

} // namespace
