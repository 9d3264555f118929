#pragma once
// Switches the shared log on into a temporary folder for one test, so the test can look
// for the lines a helper writes. Logging is off again afterwards.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "TempFolder.h"
#include "VeltraUtil/Log.h"

namespace kora::test {

class LogCapture {
public:
    LogCapture()
        : sysconf_("KORAVELTRA_SYSCONF_DIR", folder_.path().string()),
          locks_("KORAVELTRA_LOCK_DIR", folder_.path().string()) {
        std::ofstream(folder_ / "KoraVeltra.ini")
            << "[KoraVeltra]\nLog File=" << (folder_ / "tool.log").string() << "\nLog Level=5\n";
        enabled_ = setLog("KoraVeltra");
    }
    ~LogCapture() { stopLog(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    bool enabled() const { return enabled_; }

    // Everything written so far (the writer adds the date to the file name).
    std::string text() const {
        std::ostringstream all;
        for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
            if (entry.path().filename().string().starts_with("tool")) all << std::ifstream(entry.path()).rdbuf();
        }
        return all.str();
    }
    bool contains(const std::string& piece) const { return text().find(piece) != std::string::npos; }

private:
    TempFolder folder_;
    ScopedEnv sysconf_, locks_;
    bool enabled_ = false;
};

} // namespace kora::test
