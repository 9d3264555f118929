#pragma once
// The monitor's commands, by the ids its menu and the instruction messages use. The
// Language submenu's commands are those of the language table (VeltraUtil/Languages.h).
namespace kora::monitor {

enum class Command : int {
    stop = 61001,
    start = 61002,
    restart = 61003,
    about = 61004,
    debugOn = 61005,
    debugOff = 61006,
    systemHint = 61011,
    screenshots = 61012,
    debugOnMenu = 61014,
    debugOffMenu = 61015,
    updateCheck = 61017,
    autoCheckUpdate = 61018,
    quitAll = 40002,
    quit = 40003,
};

// Logs the command's line and runs it on the calling thread (stop, restart and quit wait
// for the service to end). Unknown ids do nothing.
void runCommand(int id);

// Quit all: the stop procedure, the suicide instruction to the watchdog, then the
// monitor ends.
void quitAll();

// Fills the receiver's start, stop, restart, final and about slots.
void registerInstructionHandlers();

} // namespace kora::monitor
