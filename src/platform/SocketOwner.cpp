/*
 * Asks the kernel's socket diagnostics over netlink which user owns TCP sockets: tcpSocketOwner
 * looks up the one socket of a source and destination pair, and loopbackListenerOwners collects
 * the owners of every listener on a port bound to a loopback or any address. diagAddressOf turns a
 * sockaddr into the family, address words and port the request takes, folding IPv4-mapped IPv6
 * addresses into IPv4 so both ends can be compared in one family. Each query opens its own netlink
 * socket with diagSocket, sends one request through sendRequest and reads datagrams through
 * receiveAnswer, which both retry on EINTR and set errno on failure.
 */
#include "platform/SocketOwner.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include "UniqueFd.h"

namespace kora::platform {
namespace {

// An address as the socket diagnostics take it: the family and four words in network order.
struct DiagAddress {
    // AF_INET or AF_INET6 once filled; zero until then.
    std::uint8_t family = 0;
    // An IPv4 address uses words[0] only; the other words stay zero, as the request expects.
    std::array<std::uint32_t, 4> words{};
    // Kept in network order, as it comes in the sockaddr and as the request's id takes it.
    std::uint16_t networkPort = 0;
};

bool isV4Mapped(const in6_addr& address) {
    // The first twelve bytes of ::ffff:a.b.c.d.
    static constexpr std::uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(address.s6_addr, prefix, sizeof prefix) == 0;
}

// IPv4-mapped IPv6 addresses are taken as the IPv4 addresses they stand for.
std::optional<DiagAddress> diagAddressOf(const sockaddr* address, socklen_t length) {
    if (address == nullptr) return std::nullopt;
    DiagAddress result;
    // The length check keeps a short buffer from being read past its end; memcpy into a local copy
    // avoids reading the caller's bytes through a misaligned or differently typed pointer.
    if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        sockaddr_in ipv4;
        std::memcpy(&ipv4, address, sizeof ipv4);
        result.family = AF_INET;
        result.words[0] = ipv4.sin_addr.s_addr;
        result.networkPort = ipv4.sin_port;
        return result;
    }
    if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        sockaddr_in6 ipv6;
        std::memcpy(&ipv6, address, sizeof ipv6);
        result.networkPort = ipv6.sin6_port;
        if (isV4Mapped(ipv6.sin6_addr)) {
            result.family = AF_INET;
            std::memcpy(&result.words[0], ipv6.sin6_addr.s6_addr + 12, 4);
        } else {
            result.family = AF_INET6;
            std::memcpy(result.words.data(), ipv6.sin6_addr.s6_addr, 16);
        }
        return result;
    }
    return std::nullopt;
}

// One netlink message: the header directly followed by the request; nlmsg_len is set to the size
// of the whole struct.
struct DiagRequest {
    nlmsghdr header;
    inet_diag_req_v2 request;
};

detail::UniqueFd diagSocket() {
    // A datagram netlink socket speaking the sock_diag protocol; it is closed when the returned
    // owner goes.
    return detail::UniqueFd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
}

bool sendRequest(int fd, const DiagRequest& message) {
    // nl_pid 0 addresses the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent = -1;
    do {
        sent = ::sendto(fd, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent == static_cast<ssize_t>(sizeof message)) return true;
    // A short send is reported as EIO, so a false return always leaves a meaningful errno.
    if (sent >= 0) errno = EIO;
    return false;
}

// One datagram of the kernel's answer; its length, or -1 with errno.
ssize_t receiveAnswer(int fd, char* buffer, std::size_t size) {
    ssize_t got = -1;
    do {
        got = ::recv(fd, buffer, size, 0);
    } while (got < 0 && errno == EINTR);
    // An empty datagram is turned into EIO, so callers only need to test for a negative length.
    if (got == 0) {
        errno = EIO;
        return -1;
    }
    return got;
}

// The payload after a message's header.
template <typename T>
const T* payloadOf(const nlmsghdr* header) {
    // NLMSG_HDRLEN is the header size rounded to netlink alignment, where the payload begins.
    return reinterpret_cast<const T*>(reinterpret_cast<const char*>(header) + NLMSG_HDRLEN);
}

// The error a NLMSG_ERROR message carries (its negative errno), as a positive errno.
int errorOf(const nlmsghdr* header) {
    // A message too short for an nlmsgerr, or one whose error is 0 (a plain acknowledgement),
    // counts as EIO.
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return EIO;
    const auto* error = payloadOf<nlmsgerr>(header);
    return error->error < 0 ? -error->error : EIO;
}

} // namespace

// Fills SocketOwner with found and uid when the socket is found, otherwise with error as a
// positive errno; source is the socket's own end.
SocketOwner tcpSocketOwner(const sockaddr* source, socklen_t sourceLength, const sockaddr* destination,
                           socklen_t destinationLength) {
    SocketOwner owner;
    const auto from = diagAddressOf(source, sourceLength);
    const auto to = diagAddressOf(destination, destinationLength);
    // Both ends must come down to the same family: an IPv4-mapped source with a plain IPv4
    // destination passes as AF_INET, IPv6 against IPv4 gives EAFNOSUPPORT.
    if (!from || !to || from->family != to->family) {
        owner.error = EAFNOSUPPORT;
        return owner;
    }
    const detail::UniqueFd fd = diagSocket();
    if (!fd) {
        owner.error = errno;
        return owner;
    }
    DiagRequest message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without NLM_F_DUMP the kernel looks up the single socket of the exact id instead of listing
    // sockets.
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = from->family;
    message.request.sdiag_protocol = IPPROTO_TCP;
    // Every state bit set: the state of the socket is checked on the answer below, not filtered
    // here.
    message.request.idiag_states = ~0U;
    // The lookup finds the socket whose own end is the source and whose other end the destination.
    std::memcpy(message.request.id.idiag_src, from->words.data(), sizeof message.request.id.idiag_src);
    std::memcpy(message.request.id.idiag_dst, to->words.data(), sizeof message.request.id.idiag_dst);
    message.request.id.idiag_sport = from->networkPort;
    message.request.id.idiag_dport = to->networkPort;
    // No cookie: the socket is matched by addresses and ports only.
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (!sendRequest(fd.get(), message)) {
        owner.error = errno;
        return owner;
    }
    alignas(nlmsghdr) char buffer[8192];
    // Only the first datagram is examined; a single-socket lookup answers with one message.
    const ssize_t got = receiveAnswer(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
        owner.error = errno;
        return owner;
    }
    const auto length = static_cast<std::size_t>(got);
    const auto* header = reinterpret_cast<const nlmsghdr*>(buffer);
    // The header's length must fit what was received before any field after it is read.
    if (length < sizeof(nlmsghdr) || header->nlmsg_len < sizeof(nlmsghdr) || header->nlmsg_len > length) {
        owner.error = EIO;
        return owner;
    }
    if (header->nlmsg_type == NLMSG_ERROR) {
        owner.error = errorOf(header);
        return owner;
    }
    // Anything else must carry a whole inet_diag_msg.
    if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        owner.error = EIO;
        return owner;
    }
    const auto* socket = payloadOf<inet_diag_msg>(header);
    // Without a connected socket of the 4-tuple the kernel may answer with a listener on
    // the source port; a socket its process closed already (time-wait, or orphaned while
    // it finishes) has no socket file and no owner left.
    if (socket->idiag_state == TCP_LISTEN || socket->idiag_state == TCP_TIME_WAIT || socket->idiag_inode == 0 ||
        socket->id.idiag_sport != from->networkPort || socket->id.idiag_dport != to->networkPort) {
        // ENOENT here means no live socket of the pair with an owner.
        owner.error = ENOENT;
        return owner;
    }
    owner.found = true;
    // idiag_uid is the uid the kernel reports for the socket's owner.
    owner.uid = socket->idiag_uid;
    return owner;
}

// Returns one uid for each listener found, IPv4 ones first, so a uid can appear more than once;
// empty for a port outside 1 to 65535 or when no netlink socket opens.
std::vector<uid_t> loopbackListenerOwners(int port) {
    std::vector<uid_t> owners;
    if (port <= 0 || port > 0xffff) return owners;
    for (const std::uint8_t family : {std::uint8_t{AF_INET}, std::uint8_t{AF_INET6}}) {
        const detail::UniqueFd fd = diagSocket();
        // Owners found for IPv4 are kept when the socket for IPv6 cannot be opened.
        if (!fd) return owners;
        DiagRequest message{};
        message.header.nlmsg_len = sizeof message;
        message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
        // A dump lists every matching listener, possibly over several datagrams, and ends with
        // NLMSG_DONE.
        message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        message.request.sdiag_family = family;
        message.request.sdiag_protocol = IPPROTO_TCP;
        // Only the listening state is asked for.
        message.request.idiag_states = 1U << TCP_LISTEN;
        message.request.id.idiag_sport = htons(static_cast<std::uint16_t>(port)); // the kernel filters by it
        // A failed send skips only this family.
        if (!sendRequest(fd.get(), message)) continue;
        alignas(nlmsghdr) char buffer[32768];
        // Reads datagrams until NLMSG_DONE, NLMSG_ERROR, a malformed header or a failed receive.
        for (bool done = false; !done;) {
            const ssize_t got = receiveAnswer(fd.get(), buffer, sizeof buffer);
            if (got < 0) break;
            const auto length = static_cast<std::size_t>(got);
            for (std::size_t offset = 0; !done && offset + sizeof(nlmsghdr) <= length;) {
                const auto* header = reinterpret_cast<const nlmsghdr*>(buffer + offset);
                // A length that is too small or runs past the datagram ends the dump for this
                // family.
                if (header->nlmsg_len < sizeof(nlmsghdr) || header->nlmsg_len > length - offset) {
                    done = true;
                    break;
                }
                // The offset moves on before the type checks, so continue goes to the next
                // message; NLMSG_ALIGN rounds up to a multiple of 4.
                offset += NLMSG_ALIGN(header->nlmsg_len);
                if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR) {
                    done = true;
                    break;
                }
                if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
                const auto* socket = payloadOf<inet_diag_msg>(header);
                // State and port are checked again on each answer.
                if (socket->idiag_state != TCP_LISTEN || ntohs(socket->id.idiag_sport) != port) continue;
                in6_addr address{};
                std::memcpy(address.s6_addr, socket->id.idiag_src, sizeof address.s6_addr);
                // An IPv4 address sits in the first word of idiag_src.
                const std::uint32_t ipv4 = socket->id.idiag_src[0];
                const bool loopbackOrAny =
                    family == AF_INET
                        ? (ipv4 == htonl(INADDR_LOOPBACK) || ipv4 == htonl(INADDR_ANY))
                        : (IN6_IS_ADDR_LOOPBACK(&address) || IN6_IS_ADDR_UNSPECIFIED(&address) ||
                           (isV4Mapped(address) && std::memcmp(address.s6_addr + 12, "\x7f\0\0\x01", 4) == 0));
                if (loopbackOrAny) owners.push_back(socket->idiag_uid);
            }
        }
    }
    return owners;
}

} // namespace kora::platform
