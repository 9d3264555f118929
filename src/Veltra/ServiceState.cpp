/*
 * Function-local statics give one lazily built service state and processing lock per process.
 */
#include "ServiceState.h"

namespace kora::veltra {

ServiceState& serviceState() {
    static ServiceState state;
    return state;
}

std::mutex& processingLock() {
    static std::mutex lock;
    return lock;
}

} // namespace kora::veltra
