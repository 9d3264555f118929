#pragma once
// The request text a POST's "Parameter" field carries: base64 of the request's JSON, with
// the form escapes of '+', '/' and '=' that some pages leave in place.
#include <string_view>

#include "VeltraUtil/SecretBuffer.h"

namespace kora::veltra {

// The form escapes undone, then the base64 prefix decoded, followed by one zero byte so
// that the result reads as text.
SecretBytes decodeParameter(std::string_view parameter);

} // namespace kora::veltra
