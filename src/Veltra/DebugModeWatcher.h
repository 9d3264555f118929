#pragma once
// The monitor switches the service's logging on and off by posting the semaphore
// "/KoraVeltra_DEBUG_MODE.<uid>"; the watcher toggles logging at each post.
namespace kora::veltra {

// Opens the semaphore (never creates it) and starts the detached watcher; false (and
// the error logged) when it is not there or is not the user's own.
bool startDebugModeWatcher();

} // namespace kora::veltra
