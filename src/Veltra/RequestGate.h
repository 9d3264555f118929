#pragma once
// The request gate: the access and completion handlers every listener runs. It accepts a
// POST whose form field "Parameter" carries the request, and the CORS preflight of such
// a POST; everything else is closed without a response.
#include <cstdarg>
#include <cstdint>
#include <sys/socket.h>

#include <microhttpd.h>

namespace kora::veltra {

// Bodies larger than this are dropped without a response.
constexpr std::size_t kMaxParameterLength = 32u * 1024u * 1024u;

MHD_Result requestAccessHandler(void* closure, MHD_Connection* connection, const char* url, const char* method,
                                const char* version, const char* uploadData, std::size_t* uploadSize,
                                void** connectionRecord);
void requestCompletedHandler(void* closure, MHD_Connection* connection, void** connectionRecord,
                             MHD_RequestTerminationCode reason);

} // namespace kora::veltra
