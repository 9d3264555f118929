#pragma once
// Debug mode: the monitor writes the log settings file "KoraVeltra.ini" into the user's
// temporary folder (log into VeltraLog on the desktop, level 5), logs itself, and pulses
// the debug-mode semaphore so the service switches its own log; off removes the file.
namespace kora::monitor {

// Makes the semaphore "/KoraVeltra_DEBUG_MODE.<uid>" (value 0, 0600) the service waits on,
// and sets debugMode from whether the log settings file is there.
void prepareDebugMode();
void debugModeOn();
void debugModeOff();
void toggleDebugMode();

} // namespace kora::monitor
