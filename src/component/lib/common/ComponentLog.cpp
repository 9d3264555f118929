/*
 * Formats one log line, "file line function " then the printf message, into a 1024-byte buffer and
 * hands it to the sink; vsnprintf cuts off whatever does not fit.
 */
#include "component/ComponentLog.h"

#include <cstdarg>
#include <cstdio>

namespace kora::component {

void componentLog(LogSink sink, const char* file, int line, const char* function, const char* format, ...) {
    if (!isLogEnabled() || sink == nullptr || format == nullptr) return;
    char message[1024];
    const int used = std::snprintf(message, sizeof message, "%s %d %s ", file ? file : "", line,
                                   function ? function : "");
    if (used < 0 || used >= static_cast<int>(sizeof message)) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(message + used, sizeof message - static_cast<std::size_t>(used), format, args);
    va_end(args);
    sink(message, "");
}

} // namespace kora::component
