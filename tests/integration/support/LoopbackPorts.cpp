#include "LoopbackPorts.h"

#include <algorithm>
#include <random>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace kora::test {

namespace {

constexpr int kLowestPort = 20000;
constexpr int kHighestPort = 59999;

UniqueDescriptor boundSocket(int family, int port) {
    // SOCK_CLOEXEC keeps these descriptors out of programs the tests spawn, so those programs do
    // not inherit a held port.
    UniqueDescriptor socketFd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socketFd) return {};
    int result = -1;
    if (family == AF_INET) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        result = ::bind(socketFd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } else {
        const int only = 1;
        ::setsockopt(socketFd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(static_cast<std::uint16_t>(port));
        address.sin6_addr = in6addr_loopback;
        result = ::bind(socketFd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    // Any failure yields an empty owner, and the descriptor is closed with the discarded one.
    return result == 0 ? std::move(socketFd) : UniqueDescriptor{};
}

UniqueDescriptor listeningSocket(int family, int port) {
    UniqueDescriptor socketFd = boundSocket(family, port);
    if (socketFd && ::listen(socketFd.get(), 4) != 0) socketFd.reset();
    return socketFd;
}

} // namespace

bool portFreeOnLoopback(int port) {
    return boundSocket(AF_INET, port) && boundSocket(AF_INET6, port);
}

std::array<int, 3> chooseFreePorts() {
    // The generator is seeded once per program, and the distribution covers 20000 to 59999
    // inclusive.
    static std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> pick(kLowestPort, kHighestPort);
    std::array<int, 3> ports{};
    for (std::size_t chosen = 0; chosen < ports.size();) {
        const int port = pick(generator);
        // A port already among the chosen ones is skipped, so a repeat of 31000 just draws again;
        // the loop has no limit on draws.
        if (std::find(ports.begin(), ports.begin() + static_cast<long>(chosen), port) != ports.begin() + static_cast<long>(chosen))
            continue;
        if (portFreeOnLoopback(port)) ports[chosen++] = port;
    }
    return ports;
}

// Each family is held on its own, and held() is true only when both listeners came up.
HeldPort::HeldPort(int port) : ipv4_(listeningSocket(AF_INET, port)), ipv6_(listeningSocket(AF_INET6, port)) {}

} // namespace kora::test
