#pragma once
// The desktop's tray host and notification server for the tray tests
// (tests/fixtures/tray-host.py on the private desktop's session bus): what the tray
// icon shows, its menu as the panel reads it, clicks on its entries, and the notices.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

#include "TempFolder.h"
#include "platform/Files.h"
#include "platform/Spawn.h"

namespace kora::test {

class TrayHost {
public:
    enum class Kind {
        statusNotifier, // a panel that shows StatusNotifierItems, and the notification server
        noticesOnly,    // the notification server alone: no StatusNotifier host on the bus
    };
    explicit TrayHost(Kind kind = Kind::statusNotifier) {
        std::vector<std::string> argv{KV_TEST_TRAY_HOST, "serve", folder_.path().string()};
        if (kind == Kind::noticesOnly) argv.push_back("--notices-only");
        pid_ = platform::spawnDetached(argv);
        for (int i = 0; i < 200 && !std::filesystem::exists(folder_ / "ready"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~TrayHost() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            // spawnDetached's own thread reaps it.
            for (int i = 0; i < 100 && ::kill(pid_, 0) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

    bool ready() const { return std::filesystem::exists(folder_ / "ready"); }

    std::string menu() const { return tool({"menu"}); }
    // The icon's name, then its status, a line each.
    std::string icon() const { return tool({"icon"}); }
    // Draws the icon as the panel shows it into a PNG file.
    bool shot(const std::filesystem::path& file) const {
        std::filesystem::create_directories(file.parent_path());
        return platform::runAndWait({KV_TEST_TRAY_HOST, "shot", file.string()}) == 0;
    }
    bool click(const std::string& label) const {
        return platform::runAndWait({KV_TEST_TRAY_HOST, "click", label}) == 0;
    }
    // The notices' texts in the order they came.
    std::vector<std::string> notices() const {
        std::vector<std::string> summaries;
        std::ifstream lines(folder_ / "notices.jsonl");
        const std::string key = "\"summary\": \"";
        for (std::string line; std::getline(lines, line);) {
            const auto at = line.find(key);
            if (at == std::string::npos) continue;
            const auto from = at + key.size();
            summaries.push_back(line.substr(from, line.find("\", \"", from) - from));
        }
        return summaries;
    }
    bool noticed(const std::string& text) const {
        for (const auto& notice : notices())
            if (notice == text) return true;
        return false;
    }

private:
    static std::string tool(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), KV_TEST_TRAY_HOST);
        return platform::runAndCaptureOutput(arguments).value_or("");
    }

    TempFolder folder_;
    pid_t pid_ = -1;
};

} // namespace kora::test
