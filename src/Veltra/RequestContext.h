#pragma once
// What one POST carries from the gate through dispatch to the response.
#include <optional>
#include <string>

#include "VeltraUtil/JsonMap.h"

namespace kora::veltra {

struct RequestContext {
    JsonMapPtr request;                // parsed body
    JsonMapPtr result;                 // the answer, none = no response
    std::optional<std::string> origin; // the caller's origin
};

} // namespace kora::veltra
