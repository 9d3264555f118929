#include "HeadlessChromium.h"

#include <cstdlib>
#include <sstream>
#include <vector>

#include <unistd.h>

namespace kora::test {

namespace {

// Loading, two fetches and the TLS handshakes; the budget is virtual time, the deadline real.
constexpr const char* kVirtualTimeBudgetMs = "10000";
constexpr auto kDeadline = std::chrono::seconds(120);

} // namespace

std::filesystem::path chromiumProgram() {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return {};
    for (const char* name : {"chromium", "chromium-browser"}) {
        std::istringstream folders(path);
        std::string folder;
        while (std::getline(folders, folder, ':')) {
            if (folder.empty()) continue;
            const std::filesystem::path candidate = std::filesystem::path(folder) / name;
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
        }
    }
    return {};
}

ToolResult dumpDom(const std::filesystem::path& chromium, const std::filesystem::path& home,
                   const std::string& url) {
    // `env` sets HOME for Chromium alone; the test program's own environment stays as it is.
    // Running as root in a container needs --no-sandbox; --log-level=3 keeps the output
    // to the DOM and fatal errors.
    return runTool({"env", "HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
                    "XDG_CACHE_HOME=" + (home / ".cache").string(), chromium.string(), "--headless",
                    "--no-sandbox", "--disable-gpu", "--no-first-run", "--log-level=3",
                    "--user-data-dir=" + (home / "chromium-profile").string(),
                    std::string("--virtual-time-budget=") + kVirtualTimeBudgetMs, "--dump-dom", url},
                   kDeadline);
}

std::optional<std::string> elementText(const std::string& dom, const std::string& id) {
    const std::string opening = "id=\"" + id + "\">";
    const auto start = dom.find(opening);
    if (start == std::string::npos) return std::nullopt;
    const auto textStart = start + opening.size();
    const auto end = dom.find('<', textStart);
    if (end == std::string::npos) return std::nullopt;
    return dom.substr(textStart, end - textStart);
}

} // namespace kora::test
