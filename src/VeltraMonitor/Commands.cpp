/*
 * Dispatches the monitor's command ids to their actions. Language submenu ids switch the interface
 * language. Command ids stop, start or restart the service, switch debug mode, flip saved
 * settings, start the update checker, show About or quit. registerInstructionHandlers routes
 * instruction messages into the same runCommand and quitAll, so menu clicks and messages share one
 * path.
 */
#include "Commands.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include "DebugMode.h"
#include "Keeper.h"
#include "MonitorState.h"
#include "Notices.h"
#include "SettingsFile.h"
#include "VeltraUtil/Log.h"
#include "VeltraUtil/Message.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Spawn.h"
#include "texts/MonitorTexts.h"

namespace kora::monitor {
namespace {

constexpr const char* kUpgraderProgram = "VeltraUpgrader";

void switchLanguage(LanguageId language) {
    monitorState().uiLanguage = language;
    showNotice(std::string(monitorText(MonitorText::switchTo)) + languageNameText(language));
    showStateChanged();
}

// The language whose submenu command the id is, or null.
const Language* languageOfCommand(int id) {
    // The language table is searched before the Command switch, so a language id equal to a
    // Command value would be taken as the language.
    for (const auto& language : kLanguages)
        if (language.monitorCommand == id) return &language;
    return nullptr;
}

// Writes the settings file right after flipping so the choice persists, then tells the display the
// state changed.
void toggleAndSave(std::atomic<bool>& item) {
    item = !item.load();
    writeSettings();
    showStateChanged();
}

void checkForUpdate() {
    const auto upgrader = platform::programFolder() / kUpgraderProgram;
    logNormal("Check Veltra: ", upgrader.c_str());
    // ENOENT stays when the upgrader is not installed; otherwise zero when spawning returned a
    // positive process id, else errno from the failed spawn.
    int error = ENOENT;
    if (platform::probeFile(upgrader) == platform::FilePresence::present) {
        error = platform::spawnDetached({upgrader.string(), "-checkupdate"}) > 0 ? 0 : errno;
    }
    logNormal("ShellExecute error:", error);
    // Blocks the calling thread for a second after the attempt, whatever its outcome.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
}

void showAbout() {
    logNormal("Click ShowMonitorAbout", "");
    // Without a presenter, as when no desktop is open, the About request is only logged.
    if (auto* p = noticePresenter()) p->showAbout();
    else logNormal("About box: ", "no desktop to show it on");
}

} // namespace

void quitAll() {
    logNormal("Click MonitorFinal", "");
    // The service is stopped before the watchdog is told and before quitRequested lets
    // runMonitor's wait loop return.
    stopProcedure();
    sendIPCMsgWin("KoraVeltraWatchdog");
    monitorState().quitRequested = true;
}

void runCommand(int id) {
    if (const Language* language = languageOfCommand(id)) {
        switchLanguage(language->id);
        return;
    }
    auto& state = monitorState();
    // Ids that are neither languages nor listed Commands match no case and do nothing.
    switch (static_cast<Command>(id)) {
    case Command::stop:
        logNormal("Click Veltra Stop", "");
        stopProcedure();
        break;
    case Command::start:
        logNormal("Click Veltra Start", "");
        startCommand();
        break;
    case Command::restart:
        logNormal("Click Veltra Restart", "");
        restartProcedure();
        break;
    case Command::about: showAbout(); break;
    case Command::debugOn:
    // The direct id and the menu id lead to the same action, as quitAll and quit do below.
    case Command::debugOnMenu:
        logNormal("Click startDebugMode", "");
        debugModeOn();
        break;
    case Command::debugOff:
    case Command::debugOffMenu:
        logNormal("Click stopDebugMode", "");
        debugModeOff();
        break;
    case Command::systemHint: toggleAndSave(state.silentMode); break;
    case Command::screenshots:
        logNormal("Click ScreenCutter", "");
        toggleAndSave(state.screenshotMode);
        break;
    case Command::updateCheck: checkForUpdate(); break;
    case Command::autoCheckUpdate: toggleAndSave(state.autoCheckUpdate); break;
    case Command::quitAll:
    case Command::quit: quitAll(); break;
    }
}

void registerInstructionHandlers() {
    auto& callbacks = veltraMessageCallbacks();
    callbacks.start = [] { runCommand(static_cast<int>(Command::start)); };
    // monitorStart shares the start handler, so both messages set the service to run.
    callbacks.monitorStart = callbacks.start;
    callbacks.stop = [] { runCommand(static_cast<int>(Command::stop)); };
    callbacks.restart = [] { runCommand(static_cast<int>(Command::restart)); };
    callbacks.final = quitAll;
    callbacks.about = [] { runCommand(static_cast<int>(Command::about)); };
}

} // namespace kora::monitor
