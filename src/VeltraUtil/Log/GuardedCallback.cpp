#include "VeltraUtil/GuardedCallback.h"

#include <cstdio>
#include <exception>

#include "VeltraUtil/Log.h"

namespace kora::callback {

void reportCurrentException() noexcept {
    const char* what = "not a std::exception";
    try {
        throw;
    } catch (const std::exception& error) {
        what = error.what();
    } catch (...) {
    }
    try {
        logError("Callback exception: ", what);
    } catch (...) {
    }
    // Also for programs whose log is off: a desktop session keeps its programs' errors.
    std::fprintf(stderr, "Callback exception: %s\n", what);
}

} // namespace kora::callback
