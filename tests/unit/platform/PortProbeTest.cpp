/*
 * Checks the loop-back port probe against live sockets and against hand-written copies of the
 * kernel's TCP tables. The live tests open listening and connected sockets through the Socket,
 * listenOn and connectTo helpers, then ask isLoopbackPortInUse or a LoopbackPortsInUse snapshot
 * about the ports the kernel assigned. The table test gives isLoopbackPortInUseIn files in that
 * table layout, so each rule on address, state, family and port range is checked on a row made for
 * it.
 */
#include "platform/PortProbe.h"

#include <fstream>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "TempFolder.h"

namespace kora::platform {
namespace {

using test::TempFolder;

class Socket {
public:
    // The descriptor is -1 when socket fails; close-on-exec keeps it from leaking into spawned
    // programs.
    explicit Socket(int family) : fd_(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd_ >= 0) close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

    // The port the kernel gave the socket.
    int localPort() const {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        // -1 marks a socket whose name could not be read.
        if (getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
        // The port lies in a different struct for each family and is converted from network byte
        // order.
        return address.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port)
                                            : ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    }

private:
    int fd_;
};

// A listening socket on an ephemeral port of the address; false when the machine
// has no such address (e.g. no IPv6).
bool listenOn(const Socket& socket, const char* address) {
    if (socket.fd() < 0) return false;
    sockaddr_storage storage{};
    // Set per family below, since bind needs the size of the matching address struct.
    socklen_t length = 0;
    // The text is tried as IPv4 first, then IPv6; the port stays 0 so the kernel chooses an
    // ephemeral one.
    if (auto* v4 = reinterpret_cast<sockaddr_in*>(&storage); inet_pton(AF_INET, address, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        length = sizeof(sockaddr_in);
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        if (inet_pton(AF_INET6, address, &v6->sin6_addr) != 1) return false;
        v6->sin6_family = AF_INET6;
        length = sizeof(sockaddr_in6);
    }
    return bind(socket.fd(), reinterpret_cast<sockaddr*>(&storage), length) == 0 && listen(socket.fd(), 4) == 0;
}

// Always connects over IPv4 to 127.0.0.1.
bool connectTo(const Socket& client, int port) {
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<std::uint16_t>(port));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(client.fd(), reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
}

TEST(PortProbe, seesAListeningIpv4SocketAndBothEndsOfAConnection) {
    Socket server(AF_INET);
    ASSERT_TRUE(listenOn(server, "127.0.0.1"));
    const int port = server.localPort();
    // The second argument false asks about IPv4.
    EXPECT_TRUE(isLoopbackPortInUse(port, false));

    Socket client(AF_INET);
    ASSERT_TRUE(connectTo(client, port));
    // The client's end is an ESTABLISHED row with the client port as local address.
    EXPECT_TRUE(isLoopbackPortInUse(client.localPort(), false));

    // Read once for many ports: the same answers, and nothing for the other family.
    const auto inUse = kora::platform::LoopbackPortsInUse::read();
    // The snapshot answers as the one-port query does for both the listener and the client end.
    EXPECT_TRUE(inUse.contains(port, false));
    EXPECT_TRUE(inUse.contains(client.localPort(), false));
    // The IPv4 listener's port must not count for IPv6.
    EXPECT_FALSE(inUse.contains(port, true));
    EXPECT_FALSE(inUse.contains(0, false));
    // 0 and 65536 lie outside the valid port range and are never in use.
    EXPECT_FALSE(inUse.contains(65536, false));
}

TEST(PortProbe, seesIpv6LoopbackAndIpv4MappedListeners) {
    for (const char* address : {"::1", "::ffff:127.0.0.1"}) {
        Socket server(AF_INET6);
        // GTEST_SKIP ends the test, so a missing ::1 skips both addresses.
        if (!listenOn(server, address)) GTEST_SKIP() << "no IPv6 loop-back here";
        EXPECT_TRUE(isLoopbackPortInUse(server.localPort(), true)) << address;
    }
}

// Rows as the kernel prints them; ports 8080.. are 1F90.., 50000 is C350.
constexpr const char* kTcpTable =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:1F90 00000000:0000 06 00000000:00000000 00:00000000 00000000     0        0 0\n"
    "   1: 00000000:1F91 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1\n"
    "   2: 0100007F:1F92 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 2\n"
    "   3: 0100007F:C350 0100007F:1F93 01 00000000:00000000 00:00000000 00000000     0        0 3\n"
    "   4: 0100007F:1F94 0100007F:C351 08 00000000:00000000 00:00000000 00000000     0        0 4\n"
    "   5: 0101007F:1F95 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 5\n"
    "   6: garbage\n";

// By the cases below, its rows hold a ::1 listener, an IPv4-mapped listener, a TIME_WAIT row, a
// wildcard listener and an ESTABLISHED row whose remote end is ::1.
constexpr const char* kTcp6Table =
    "  sl  local_address                         remote_address                        st tx_queue\n"
    "   0: 00000000000000000000000001000000:1F90 00000000000000000000000000000000:0000 0A 0\n"
    "   1: 0000000000000000FFFF00000100007F:1F91 00000000000000000000000000000000:0000 0A 0\n"
    "   2: 00000000000000000000000001000000:1F92 00000000000000000000000000000000:0000 06 0\n"
    "   3: 00000000000000000000000000000000:1F93 00000000000000000000000000000000:0000 0A 0\n"
    "   4: 00000000000000000000000000000000:1F94 00000000000000000000000001000000:1F95 01 0\n";

TEST(PortProbe, readsOnlyLoopbackRowsInListenOrEstablishedState) {
    TempFolder temp;
    const std::string tcp = (temp / "tcp").string();
    const std::string tcp6 = (temp / "tcp6").string();
    const std::string missing = (temp / "missing").string();
    std::ofstream(tcp) << kTcpTable;
    std::ofstream(tcp6) << kTcp6Table;
    struct Case {
        // A reference to one of the file paths above, which outlive the cases.
        const std::string& table;
        int port;
        bool ipv6;
        bool inUse;
        const char* why;
    };
    // 8082 + 65536 is 73618; cut to 16 bits it would become 8082, a listening port, so the answer
    // false shows the range is checked first.
    const Case cases[] = {
        {tcp, 8080, false, false, "TIME_WAIT"},
        {tcp, 8081, false, false, "listening on 0.0.0.0, not loop-back"},
        {tcp, 8082, false, true, "LISTEN on 127.0.0.1"},
        {tcp, 8083, false, true, "remote end of an ESTABLISHED row"},
        {tcp, 50000, false, true, "local end of an ESTABLISHED row"},
        {tcp, 8084, false, false, "CLOSE_WAIT"},
        {tcp, 8085, false, false, "127.0.1.1 is not 127.0.0.1"},
        {tcp, 8082, true, false, "an IPv4 row does not answer for ::1"},
        {tcp, 0, false, false, "port 0"},
        {tcp, 8082 + 65536, false, false, "port beyond 65535"},
        {tcp6, 8080, true, true, "LISTEN on ::1"},
        {tcp6, 8081, true, true, "LISTEN on ::ffff:127.0.0.1"},
        {tcp6, 8082, true, false, "TIME_WAIT"},
        {tcp6, 8083, true, false, "listening on ::, not loop-back"},
        {tcp6, 8085, true, true, "remote ::1 of an ESTABLISHED row"},
        {tcp6, 8080, false, false, "an IPv6 row does not answer for 127.0.0.1"},
        {missing, 8082, false, false, "no table"},
    };
    // Each case names its reason so a failure shows which rule broke.
    for (const Case& c : cases) EXPECT_EQ(isLoopbackPortInUseIn(c.table, c.port, c.ipv6), c.inUse) << c.why;
}

} // namespace
} // namespace kora::platform
