#pragma once
// An answer for the page that holds only "result".
#include <string>

#include "VeltraUtil/JsonMap.h"

namespace kora::veltra {

inline JsonMapPtr resultOnly(const char* text) {
    JsonMapPtr result(newJsonMap());
    if (result) setJsonMapValue(result.get(), "result", text);
    return result;
}

inline JsonMapPtr resultOnly(int code) {
    return resultOnly(std::to_string(code).c_str());
}

} // namespace kora::veltra
