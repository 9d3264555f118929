/*
 * Raises the soft open-descriptor limit to the hard limit and returns the limit in effect, 1024
 * when it cannot be read.
 */
#include "platform/OpenFileLimit.h"

#include <sys/resource.h>

namespace kora::platform {

std::size_t raiseOpenFileLimit() noexcept {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        const rlim_t before = limit.rlim_cur;
        limit.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) limit.rlim_cur = before;
    }
    // An unlimited limit is reported as 2^20 (1048576).
    return limit.rlim_cur == RLIM_INFINITY ? static_cast<std::size_t>(1) << 20 : static_cast<std::size_t>(limit.rlim_cur);
}

} // namespace kora::platform
