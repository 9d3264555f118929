#pragma once
// The listener ports: three, from the text "port=%d %d %d".
#include <array>
#include <optional>

namespace kora::veltra {

using PortList = std::array<int, 3>;

inline constexpr const char* kBuiltInPortList = "port=56469 56569 56669";

// The three ports of the text, or none when it does not hold three ports in 1..65535.
std::optional<PortList> parsePortList(const char* text);
// KORAVELTRA_PORTS (same form) when set and valid, else the built-in list.
PortList servicePorts();

} // namespace kora::veltra
