#pragma once
// Loop-back port probe: the kernel's socket diagnostics, else /proc/net/tcp and tcp6.
#include <bitset>
#include <string>

namespace kora::platform {

// True when a row of the table has 127.0.0.1:port (or ::1 with ipv6, including the
// IPv4-mapped ::ffff:127.0.0.1) as its local or remote address and is in state
// LISTEN (0A) or ESTABLISHED (01). Asks the kernel's socket diagnostics (netlink); reads
// the table only where that is not answered.
bool isLoopbackPortInUse(int port, bool ipv6);

// The same test over a given table file (the format of /proc/net/tcp or tcp6).
bool isLoopbackPortInUseIn(const std::string& tableFile, int port, bool ipv6);

// The same test for many ports at once: the ports in use of both families, read once
// (each reading walks the kernel's whole connection table).
class LoopbackPortsInUse {
public:
    using PortSet = std::bitset<65536>;
    static LoopbackPortsInUse read();
    bool contains(int port, bool ipv6) const;

private:
    PortSet ipv4_;
    PortSet ipv6_;
};

} // namespace kora::platform
