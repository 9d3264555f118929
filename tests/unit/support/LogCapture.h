#pragma once
// Switches the shared log on into a temporary folder for one test, so the test can look
// for the lines a helper writes. Logging is off again afterwards.
#include <cctype>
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

// Whether the log has a component line "<file>.cpp <line> <text>" whose text starts with
// start, goes on with a number when number is set, and ends with end.
inline bool logged(const std::string& log, const std::string& start, const std::string& end, bool number = false) {
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find(start);
        if (at == std::string::npos || !line.ends_with(end)) continue;
        std::string prefix = line.substr(0, at);
        if (!prefix.ends_with(' ')) continue;
        prefix.pop_back();
        const auto digits = prefix.find_last_not_of("0123456789");
        if (digits == std::string::npos || digits + 1 == prefix.size() ||
            !prefix.substr(0, digits).ends_with(".cpp"))
            continue;
        const std::string rest = line.substr(at + start.size());
        if (!number || (!rest.empty() && (std::isdigit(static_cast<unsigned char>(rest[0])) != 0)))
            return true;
    }
    return false;
}

} // namespace kora::test
