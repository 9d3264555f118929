/*
 * Collects the TCP ports in use on loop-back, one set for IPv4 and one for IPv6. portsInUse asks
 * the kernel's socket-diagnostics netlink interface for listening and established sockets, and
 * reads /proc/net/tcp or tcp6 when that fails; either way a port joins the set when either end of
 * a socket is a loop-back address. LoopbackPortsInUse::read takes both snapshots once so contains
 * can answer many queries, while the free functions read afresh on every call.
 */
#include "platform/PortProbe.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "UniqueFd.h"

namespace kora::platform {
namespace {

using Address = std::array<std::uint8_t, 16>;

// The hex state codes printed in the table's st column.
constexpr std::string_view kStateEstablished = "01";
constexpr std::string_view kStateListen = "0A";

// The loop-back addresses in network byte order.
constexpr Address kIpv4Loopback{127, 0, 0, 1};
constexpr Address kIpv6Loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
constexpr Address kIpv4MappedLoopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};

std::optional<std::uint32_t> parseHex(std::string_view text) {
    std::uint32_t value = 0;
    // The whole text must be hex and fit 32 bits: "1F90" gives 8080, while an empty text, trailing
    // characters or an overflow give nothing.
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
    // Eight hex digits for IPv4, 32 for IPv6; other lengths are refused.
    if (addressText.size() != 8 && addressText.size() != 32) return std::nullopt;
    Endpoint endpoint;
    endpoint.addressLength = addressText.size() / 2;
    for (std::size_t word = 0; word * 8 < addressText.size(); ++word) {
        const auto value = parseHex(addressText.substr(word * 8, 8));
        if (!value) return std::nullopt;
        std::memcpy(endpoint.address.data() + word * 4, &*value, 4);
    }
    const auto port = parseHex(text.substr(colon + 1));
    // Only ports 0 to 65535 reach the set.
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
        // ASCII case folding, so a state written "0a" matches "0A".
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

using PortSet = LoopbackPortsInUse::PortSet;

// One row: "sl local_address rem_address st ..."; its loop-back ends' ports join the set.
void addRowPorts(const std::string& line, bool ipv6, PortSet& ports) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    // Short lines are skipped, and the header's fourth field "st" matches no state, so the header
    // drops out.
    if (!(fields >> slot >> local >> remote >> state)) return;
    if (!equalsIgnoringCase(state, kStateListen) && !equalsIgnoringCase(state, kStateEstablished)) return;
    // Both ends count: a listener's local port and the remote port of a connection to a loop-back
    // service.
    for (const std::string* text : {&local, &remote}) {
        const auto endpoint = parseEndpoint(*text);
        if (endpoint && isLoopback(*endpoint, ipv6)) ports.set(endpoint->port);
    }
}

PortSet portsFromTable(const std::string& tableFile, bool ipv6) {
    PortSet ports;
    // An unreadable file gives an empty set.
    std::ifstream table(tableFile);
    std::string line;
    while (std::getline(table, line)) addRowPorts(line, ipv6, ports);
    return ports;
}

// The kernel's socket diagnostics list the TCP sockets of the family in the two states
// without formatting the connection table as text (reading /proc/net/tcp walks the
// kernel's whole connection hash once per read). Nothing when the kernel does not
// answer, so the caller reads the table instead.
std::optional<PortSet> portsFromKernel(bool ipv6) {
    detail::UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!fd) return std::nullopt;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // NLM_F_DUMP asks for every matching socket; the answer spans several datagrams and ends with
    // NLMSG_DONE.
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.request.sdiag_family = static_cast<std::uint8_t>(ipv6 ? AF_INET6 : AF_INET);
    message.request.sdiag_protocol = IPPROTO_TCP;
    // One bit per TCP state selects listening and established sockets.
    message.request.idiag_states = (1U << TCP_LISTEN) | (1U << TCP_ESTABLISHED);
    sockaddr_nl kernel{};
    // An nl_pid of zero addresses the kernel.
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof message))
        return std::nullopt;

    // The diag address words are already in network order, so the first 4 or 16 bytes compare
    // directly with the loop-back constants; only the port needs ntohs.
    auto addIfLoopback = [ipv6](PortSet& ports, const std::uint32_t (&words)[4], std::uint16_t networkPort) {
        Endpoint endpoint;
        endpoint.addressLength = ipv6 ? 16 : 4;
        std::memcpy(endpoint.address.data(), words, endpoint.addressLength);
        if (isLoopback(endpoint, ipv6)) ports.set(ntohs(networkPort));
    };
    alignas(nlmsghdr) char buffer[32768];
    PortSet ports;
    for (;;) {
        const ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        // A closed or failing socket discards the ports gathered so far and returns nothing, so
        // the caller falls back to the table.
        if (got <= 0) return std::nullopt;
        const auto length = static_cast<std::size_t>(got);
        for (std::size_t offset = 0; offset + sizeof(nlmsghdr) <= length;) {
            const auto* header = reinterpret_cast<const nlmsghdr*>(buffer + offset);
            // A message longer than what was received, or shorter than its header, ends the read
            // as a failure.
            if (header->nlmsg_len < sizeof(nlmsghdr) || header->nlmsg_len > length - offset) return std::nullopt;
            const char* payload = buffer + offset + NLMSG_HDRLEN;
            const std::size_t payloadLength = header->nlmsg_len - NLMSG_HDRLEN;
            // The offset moves on before the type checks so the continue below goes to the next
            // message.
            offset += NLMSG_ALIGN(header->nlmsg_len);
            if (header->nlmsg_type == NLMSG_DONE) return ports;
            if (header->nlmsg_type == NLMSG_ERROR) return std::nullopt;
            // Payloads too short for an inet_diag_msg are skipped.
            if (payloadLength < sizeof(inet_diag_msg)) continue;
            const auto* socket = reinterpret_cast<const inet_diag_msg*>(payload);
            addIfLoopback(ports, socket->id.idiag_src, socket->id.idiag_sport);
            addIfLoopback(ports, socket->id.idiag_dst, socket->id.idiag_dport);
        }
    }
}

PortSet portsInUse(bool ipv6) {
    if (auto ports = portsFromKernel(ipv6)) return *ports;
    return portsFromTable(ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp", ipv6);
}

// Port 0 and ports above 65535 are never in use.
bool validPort(int port) { return port > 0 && port <= 0xffff; }

} // namespace

LoopbackPortsInUse LoopbackPortsInUse::read() {
    LoopbackPortsInUse inUse;
    inUse.ipv4_ = portsInUse(false);
    inUse.ipv6_ = portsInUse(true);
    return inUse;
}

bool LoopbackPortsInUse::contains(int port, bool ipv6) const {
    // Each query tests the snapshot taken by read, without reading the kernel again.
    return validPort(port) && (ipv6 ? ipv6_ : ipv4_).test(static_cast<std::size_t>(port));
}

bool isLoopbackPortInUseIn(const std::string& tableFile, int port, bool ipv6) {
    return validPort(port) && portsFromTable(tableFile, ipv6).test(static_cast<std::size_t>(port));
}

bool isLoopbackPortInUse(int port, bool ipv6) {
    return validPort(port) && portsInUse(ipv6).test(static_cast<std::size_t>(port));
}

} // namespace kora::platform
