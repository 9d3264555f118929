#pragma once
// Log lines of the component's layers start with the source name, the line and the
// function: "%s %d %s " in front of the message.
#include "VeltraUtil/Log.h"

namespace kora::component {

using LogSink = void (*)(const char* message, const char* data);

void componentLog(LogSink sink, const char* file, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

} // namespace kora::component

#define LX_LOG_ERROR(...) \
    ::kora::component::componentLog(logError, ::kora::log::baseName(__FILE__), __LINE__, __func__, __VA_ARGS__)
#define LX_LOG_WARNING(...) \
    ::kora::component::componentLog(logWarning, ::kora::log::baseName(__FILE__), __LINE__, __func__, __VA_ARGS__)
#define LX_LOG_NORMAL(...) \
    ::kora::component::componentLog(logNormal, ::kora::log::baseName(__FILE__), __LINE__, __func__, __VA_ARGS__)
