#pragma once
// Raising the windows an adapter call opens (the PIN dialog) above the browser: start
// records the windows that exist, a thread then makes every new one of the process (or
// of every process) topmost once, every 300 ms, until stop. Without an X display both
// are logged no-ops.
#include <sys/types.h>

namespace kora::veltra {

enum class RaisedWindows { ownProcess, allProcesses };

void startWindowRaising(RaisedWindows which, pid_t ownProcess);
void stopWindowRaising();

} // namespace kora::veltra
