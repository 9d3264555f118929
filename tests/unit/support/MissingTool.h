#pragma once
// A test that cannot run because a tool or package is missing skips, unless the run must
// have every one (KV_REQUIRE_TOOLS=1, as scripts/test.sh sets after installing them):
// then it fails, so a test never goes quiet on a machine that lost a package. Skips for
// what no package brings (root, another user, IPv6) stay skips.
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace kora::test {

inline bool toolsRequired() {
    const char* value = std::getenv("KV_REQUIRE_TOOLS");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

} // namespace kora::test

// In a test or its SetUp, in place of GTEST_SKIP(): KV_SKIP_MISSING_TOOL("xdotool is not installed").
#define KV_SKIP_MISSING_TOOL(message)                                                                     \
    do {                                                                                                  \
        if (::kora::test::toolsRequired()) GTEST_FAIL() << "KV_REQUIRE_TOOLS=1, but: " << message;        \
        GTEST_SKIP() << message;                                                                          \
    } while (false)
