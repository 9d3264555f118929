/*
 * Looks a program up on PATH as a shell would, returning the first candidate that is a regular
 * file the process may execute.
 */
#include "ToolRun.h"

#include <cstdlib>
#include <string_view>
#include <system_error>

#include <unistd.h>

namespace kora::veltra::tls {

std::filesystem::path findOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    // Without PATH, a fixed list of the usual system folders is searched instead.
    std::string_view folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const std::size_t end = folders.find(':');
        const std::string_view folder = folders.substr(0, end);
        const std::filesystem::path candidate =
            std::filesystem::path(folder.empty() ? "." : std::string(folder)) / program;
        std::error_code ignored;
        if (std::filesystem::is_regular_file(candidate, ignored) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        // Once the last entry has been tried without a match, the result is an empty path.
        if (end == std::string_view::npos) return {};
        folders.remove_prefix(end + 1);
    }
}

} // namespace kora::veltra::tls
