#include "SettingsFile.h"

#include <atomic>
#include <string>

#include "MonitorState.h"
#include "platform/Files.h"
#include "platform/Folders.h"

namespace kora::monitor {
namespace {

struct Switch {
    const char* key;
    std::atomic<bool> MonitorState::*item;
};

constexpr Switch kSwitches[] = {
    {"isScreenShot=", &MonitorState::screenshotMode},
    {"silentmode=", &MonitorState::silentMode},
    {"autocheckupdate=", &MonitorState::autoCheckUpdate},
};

} // namespace

std::filesystem::path settingsFile() { return platform::workingFolder() / "KoraVeltraConfig"; }

void writeSettings() {
    std::string text;
    for (const auto& s : kSwitches) text += std::string(s.key) + ((monitorState().*s.item) ? "true" : "false") + "\n";
    (void)platform::makePrivateFolder(settingsFile().parent_path());
    (void)platform::writeFileAtomically(settingsFile(), text, 0600);
}

void readSettings() {
    const auto text = platform::readWholeFile(settingsFile());
    if (!text || text->empty()) {
        writeSettings();
        return;
    }
    // Every key is read first and the file repaired once, so it ends up holding what is
    // in memory (keys after a damaged one keep the values they had in the file).
    bool damaged = false;
    for (const auto& s : kSwitches) {
        if (text->find(std::string(s.key) + "false") != std::string::npos) monitorState().*s.item = false;
        else if (text->find(std::string(s.key) + "true") != std::string::npos) monitorState().*s.item = true;
        else damaged = true;
    }
    if (damaged) writeSettings();
}

} // namespace kora::monitor
