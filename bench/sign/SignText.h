#pragma once
// The text every signing path of the benchmarks signs (sign.sh hands the same text to
// pkcs11-tool).
#include <string_view>

namespace kora::bench {

inline constexpr std::string_view kSignText = "KoraVeltra signing benchmark: one short text, signed by every path";

} // namespace kora::bench
