#pragma once
// Writes the answer of a POST (status 200, the result record as JSON) or of a CORS
// preflight (status 204), with the CORS, keep-alive and protection headers.
#include <optional>
#include <string>
#include <sys/socket.h>

#include <microhttpd.h>

#include "VeltraUtil/JsonMap.h"

namespace kora::veltra {

// MHD_NO (the connection closes without a response) when there is no result.
MHD_Result writePostResponse(MHD_Connection* connection, JsonMapPtr result, const std::optional<std::string>& origin);
MHD_Result writePreflightResponse(MHD_Connection* connection);

// A request header (names compared without regard to case), or none.
std::optional<std::string> requestHeader(MHD_Connection* connection, const char* name);

} // namespace kora::veltra
