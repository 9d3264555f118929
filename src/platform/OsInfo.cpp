/*
 * Reads the system's display name from os-release and tells whether the running machine is 64-bit.
 * osPrettyName reads the file named by KORAVELTRA_OS_RELEASE, otherwise /etc/os-release and then
 * /usr/lib/os-release, takes the first PRETTY_NAME line and unquotes it, and falls back to
 * "Linux".
 */
#include "platform/OsInfo.h"

#include <array>
#include <fstream>
#include <string_view>

#include <sys/utsname.h>

#include "Environment.h"

namespace kora::platform {
namespace {

constexpr const char* kFallbackName = "Linux";

// The value of an os-release assignment: quotes removed, and inside double quotes a
// backslash takes the next character literally (the file uses shell quoting).
std::string unquote(std::string_view value) {
    // Single quotes keep their inner text as is, backslashes included.
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
        return std::string(value.substr(1, value.size() - 2));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
        std::string result;
        for (std::size_t i = 0; i < value.size(); ++i) {
            // So "Kora \"X\"" gives Kora "X"; a lone backslash at the end stays.
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            result += value[i];
        }
        return result;
    }
    return std::string(value);
}

std::string prettyNameIn(const std::string& file) {
    std::ifstream input(file);
    std::string line;
    constexpr std::string_view key = "PRETTY_NAME=";
    while (std::getline(input, line)) {
        std::string_view text(line);
        // Trailing CR and blanks go so the closing quote is last; leading blanks stay, so an
        // indented key is not found.
        while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
            text.remove_suffix(1);
        // The first matching line wins; a missing or unreadable file yields an empty name.
        if (text.starts_with(key)) return unquote(text.substr(key.size()));
    }
    return {};
}

} // namespace

std::string osPrettyName() {
    std::string name;
    if (auto file = detail::environmentValue("KORAVELTRA_OS_RELEASE")) {
        // An override file without a name goes straight to the fallback, not to the system files.
        name = prettyNameIn(*file);
    } else {
        name = prettyNameIn("/etc/os-release");
        if (name.empty()) name = prettyNameIn("/usr/lib/os-release"); // where /etc/os-release points to
    }
    return name.empty() ? kFallbackName : name;
}

bool is64BitArchitecture() {
    utsname system{};
    // When uname fails, the pointer size of this build answers.
    if (uname(&system) != 0) return sizeof(void*) == 8;
    // Variants carry a suffix: ppc64le, aarch64_be, mips64el.
    constexpr std::array<std::string_view, 11> machines64 = {"x86_64", "aarch64", "arm64",   "ppc64",
                                                             "s390x",  "riscv64", "mips64",  "sparc64",
                                                             "loongarch64", "ia64", "alpha"};
    const std::string_view machine(system.machine);
    for (const std::string_view known : machines64) {
        // A prefix match, so ppc64le or aarch64_be count, while armv7l matches none.
        if (machine.starts_with(known)) return true;
    }
    return false;
}

} // namespace kora::platform
