#include "platform/PortProbe.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

namespace kora::platform {
namespace {

using Address = std::array<std::uint8_t, 16>;

constexpr std::string_view kStateEstablished = "01";
constexpr std::string_view kStateListen = "0A";

// The loop-back addresses in network byte order.
constexpr Address kIpv4Loopback{127, 0, 0, 1};
constexpr Address kIpv6Loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
constexpr Address kIpv4MappedLoopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};

std::optional<std::uint32_t> parseHex(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

struct Endpoint {
    Address address{};
    std::size_t addressLength = 0; // 4 or 16
    std::uint32_t port = 0;
};

// "0100007F:1F90": the kernel prints each 32-bit word of the address as it lies in
// memory, read as a host-order number; copying the number back into memory restores
// the network byte order. The port is a plain hex number.
std::optional<Endpoint> parseEndpoint(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view addressText = text.substr(0, colon);
    if (addressText.size() != 8 && addressText.size() != 32) return std::nullopt;
    Endpoint endpoint;
    endpoint.addressLength = addressText.size() / 2;
    for (std::size_t word = 0; word * 8 < addressText.size(); ++word) {
        const auto value = parseHex(addressText.substr(word * 8, 8));
        if (!value) return std::nullopt;
        std::memcpy(endpoint.address.data() + word * 4, &*value, 4);
    }
    const auto port = parseHex(text.substr(colon + 1));
    if (!port || *port > 0xffff) return std::nullopt;
    endpoint.port = *port;
    return endpoint;
}

bool isLoopback(const Endpoint& endpoint, bool ipv6) {
    if (!ipv6) return endpoint.addressLength == 4 && endpoint.address == kIpv4Loopback;
    return endpoint.addressLength == 16 &&
           (endpoint.address == kIpv6Loopback || endpoint.address == kIpv4MappedLoopback);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// One row: "sl local_address rem_address st ...".
bool rowMatches(const std::string& line, std::uint32_t port, bool ipv6) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    if (!(fields >> slot >> local >> remote >> state)) return false;
    if (!equalsIgnoringCase(state, kStateListen) && !equalsIgnoringCase(state, kStateEstablished)) return false;
    for (const std::string* text : {&local, &remote}) {
        const auto endpoint = parseEndpoint(*text);
        if (endpoint && endpoint->port == port && isLoopback(*endpoint, ipv6)) return true;
    }
    return false;
}

} // namespace

bool isLoopbackPortInUseIn(const std::string& tableFile, int port, bool ipv6) {
    if (port <= 0 || port > 0xffff) return false;
    std::ifstream table(tableFile);
    std::string line;
    while (std::getline(table, line)) {
        if (rowMatches(line, static_cast<std::uint32_t>(port), ipv6)) return true;
    }
    return false;
}

bool isLoopbackPortInUse(int port, bool ipv6) {
    return isLoopbackPortInUseIn(ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp", port, ipv6);
}

} // namespace kora::platform
