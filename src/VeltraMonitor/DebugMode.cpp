/*
 * Switches debug logging on and off for both the monitor and the service. The state is kept in
 * monitorState().debugMode and on disk as the log settings file in the user's temporary folder.
 * After each change the per-user named semaphore is posted, signalling the service.
 * prepareDebugMode must run first to open the semaphore; before that, pulses are skipped.
 */
#include "DebugMode.h"

#include <cerrno>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <semaphore.h>
#include <unistd.h>

#include "MonitorState.h"
#include "Notices.h"
#include "VeltraUtil/Log.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "texts/MonitorTexts.h"

namespace kora::monitor {
namespace {

// Holds SEM_FAILED until prepareDebugMode opens the semaphore, and keeps it if opening failed;
// pulse checks for this.
sem_t* debugEvent = SEM_FAILED;

std::filesystem::path logSettingsFile() { return platform::userTempDir() + "KoraVeltra.ini"; }
std::filesystem::path logFolder() { return platform::desktopDir() / "VeltraLog"; }

void pulse() {
    if (debugEvent != SEM_FAILED) ::sem_post(debugEvent);
}

} // namespace

void prepareDebugMode() {
    // The uid in the name gives each user a semaphore of their own, such as
    // "/KoraVeltra_DEBUG_MODE.1000".
    const std::string name = "/KoraVeltra_DEBUG_MODE." + std::to_string(::getuid());
    debugEvent = ::sem_open(name.c_str(), O_CREAT, 0600, 0);
    if (debugEvent == SEM_FAILED) logError("Monitor debugStatusUpdateEvent init failed. ", errno);
    const auto presence = platform::probeFile(logSettingsFile());
    // Any presence other than absent counts as on, so a settings file whose presence cannot be
    // checked leaves debug mode on.
    monitorState().debugMode = presence != platform::FilePresence::absent;
}

void debugModeOn() {
    monitorState().debugMode = true;
    if (auto* p = noticePresenter()) p->closeAbout();
    const std::string text = "[KoraVeltra]\nLog File=" + (logFolder() / "KoraVeltra.txt").string() + "\nLog Level=5";
    if (!platform::writeFileAtomically(logSettingsFile(), text, 0600)) logWarning("Write log ini file fail", "");
    logNormal("Try to create: ", logFolder().c_str());
    (void)platform::makePrivateFolder(logFolder());
    setLog(monitorLogTag());
    pulse();
    showNotice(monitorText(MonitorText::turnOnDebugMode));
    showStateChanged();
}

void debugModeOff() {
    monitorState().debugMode = false;
    if (auto* p = noticePresenter()) p->closeAbout();
    std::error_code ignored;
    // A file already missing is not an error; the error code is dropped.
    std::filesystem::remove(logSettingsFile(), ignored);
    logNormal("Log state: ", "Disable");
    stopLog();
    pulse();
    showNotice(monitorText(MonitorText::turnOffDebugMode));
    showStateChanged();
}

void toggleDebugMode() {
    if (monitorState().debugMode) debugModeOff();
    else debugModeOn();
}

} // namespace kora::monitor
