#pragma once
// Who owns a loop-back TCP socket, from the kernel's socket diagnostics (netlink
// NETLINK_SOCK_DIAG): the uid of the peer of an accepted connection, and of the
// listeners on a port.
#include <vector>

#include <sys/socket.h>
#include <sys/types.h>

namespace kora::platform {

struct SocketOwner {
    bool found = false; // the kernel answered with the socket
    uid_t uid = 0;      // its owner, when found
    int error = 0;      // when not found: ENOENT (no such socket) or why the lookup failed
};

// The owner of the connected TCP socket whose own end is `source` and whose other end is
// `destination`; for an accepted connection, source is the peer's address and port and
// destination the listener's. IPv4, IPv6 and IPv4-mapped IPv6 addresses (both ends in
// the same family once mapped addresses are taken as IPv4). A socket its process has
// closed already (time-wait, or orphaned while it finishes) counts as not found.
SocketOwner tcpSocketOwner(const sockaddr* source, socklen_t sourceLength, const sockaddr* destination,
                           socklen_t destinationLength);

// The owners of the TCP listeners on the port on a loop-back or wildcard address, IPv4
// and IPv6, one entry per listener; empty when none listens or the kernel does not
// answer.
std::vector<uid_t> loopbackListenerOwners(int port);

} // namespace kora::platform
