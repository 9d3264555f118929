#pragma once
// The checked call of the token layer: a failing Cryptoki call is logged with its name
// and return value at the caller's site and mapped by LxXP11_ErrorCode.
#include "LxP11/LxXP11.h"
#include "component/ComponentLog.h"

namespace kora::p11 {

[[nodiscard]] int p11Result(const char* file, int line, const char* function, const char* call,
                            CK_RV rv) noexcept;

} // namespace kora::p11

#define KV_P11_RESULT(call, rv)                                                                              \
    ::kora::p11::p11Result(::kora::log::baseName(__FILE__), __LINE__, __func__, call, rv)
