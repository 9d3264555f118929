#include "WindowRaising.h"

namespace kora::veltra {

void startWindowRaising(RaisedWindows, pid_t) {}

void stopWindowRaising() {}

} // namespace kora::veltra
