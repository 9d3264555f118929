#pragma once
// Raising the windows an adapter call opens (the PIN dialog) above the browser. The
// window handling arrives with the desktop integration; until then these only mark the
// call's start and end.
#include <sys/types.h>

namespace kora::veltra {

enum class RaisedWindows { ownProcess, allProcesses };

void startWindowRaising(RaisedWindows which, pid_t ownProcess);
void stopWindowRaising();

} // namespace kora::veltra
