#pragma once
// Request dispatch: finds or opens the caller's session, answers the service's own
// functions, checks the versions a page demands and hands everything else to the
// session's adapter.
#include "VeltraUtil/JsonMap.h"

namespace kora::veltra {

// The answer for the page, or none (then no response is sent).
JsonMapPtr dispatchRequest(const JsonMap* request, const char* origin);

} // namespace kora::veltra
