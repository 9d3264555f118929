/*
 * Checks tcpSocketOwner, which takes the two ends of a TCP connection and answers with the uid
 * owning the socket of the first end, and loopbackListenerOwners, which lists the uids listening
 * on a loop-back port. Helpers open listeners on ephemeral ports, connect, accept and keep both
 * ends' addresses in Endpoint values, while UniqueFd closes each descriptor when it goes. Run as
 * root, a forked child switches to uid 65534 and holds a connection open until a pipe closes, so
 * the two ends have different owners.
 */
#include "platform/SocketOwner.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kora::platform {
namespace {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    // The source is left at -1 so its destructor closes nothing.
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        // Swapped, so this object's old descriptor is closed when the moved-from object is
        // destroyed.
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~UniqueFd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes the held descriptor before taking the new one.
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Used as both uid and gid for the child below.
constexpr uid_t kNobody = 65534;

struct Endpoint {
    sockaddr_storage address{};
    socklen_t length = 0;
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
};

// Reset first; the text is tried as IPv4, then IPv6, with port 0; false when it is neither.
bool fill(Endpoint& endpoint, const char* text) {
    endpoint = {};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&endpoint.address);
    if (inet_pton(AF_INET, text, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        endpoint.length = sizeof(sockaddr_in);
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&endpoint.address);
    if (inet_pton(AF_INET6, text, &v6->sin6_addr) != 1) return false;
    v6->sin6_family = AF_INET6;
    endpoint.length = sizeof(sockaddr_in6);
    return true;
}

// A listener on an ephemeral port of the address; its own address with the port.
UniqueFd listenOn(const char* text, Endpoint& bound) {
    if (!fill(bound, text)) return {};
    UniqueFd fd(::socket(bound.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (bound.address.ss_family == AF_INET6) {
        const int off = 0; // a wildcard IPv6 listener also takes IPv4 connections
        ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    // Port 0 lets the kernel pick; on failure the returned empty UniqueFd and fd's destructor
    // close the socket.
    if (!fd || ::bind(fd.get(), bound.get(), bound.length) != 0 || ::listen(fd.get(), 8) != 0) return {};
    // Reset to the full size so getsockname can write back the address with the chosen port.
    bound.length = sizeof bound.address;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound.address), &bound.length);
    return fd;
}

UniqueFd connectTo(const char* text, int port) {
    Endpoint target;
    if (!fill(target, text)) return {};
    // The port goes into the struct of the address's family, in network byte order.
    if (target.address.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(&target.address)->sin_port = htons(static_cast<uint16_t>(port));
    else reinterpret_cast<sockaddr_in6*>(&target.address)->sin6_port = htons(static_cast<uint16_t>(port));
    UniqueFd fd(::socket(target.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd || ::connect(fd.get(), target.get(), target.length) != 0) return {};
    return fd;
}

int portOf(const Endpoint& endpoint) {
    return endpoint.address.ss_family == AF_INET
               ? ntohs(reinterpret_cast<const sockaddr_in*>(&endpoint.address)->sin_port)
               : ntohs(reinterpret_cast<const sockaddr_in6*>(&endpoint.address)->sin6_port);
}

// The accepted connection's two ends, as a listener sees them: the peer and its own.
struct Accepted {
    UniqueFd fd;
    Endpoint peer, local;
};

// The peer comes from accept and the local end from getsockname on the accepted socket; if accept
// fails, fd stays -1.
Accepted acceptOne(int listener) {
    Accepted accepted;
    accepted.peer.length = sizeof accepted.peer.address;
    accepted.fd.reset(::accept(listener, reinterpret_cast<sockaddr*>(&accepted.peer.address), &accepted.peer.length));
    accepted.local.length = sizeof accepted.local.address;
    ::getsockname(accepted.fd.get(), reinterpret_cast<sockaddr*>(&accepted.local.address), &accepted.local.length);
    return accepted;
}

// A child that becomes nobody, connects, and stays connected until the pipe closes.
pid_t connectAsNobody(const char* text, int port, int& release) {
    // ready tells the parent the child has connected; hold keeps the child connected until the
    // parent closes its write end, when read sees end of file.
    int ready[2], hold[2];
    if (::pipe(ready) != 0 || ::pipe(hold) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        ::close(hold[1]);
        // The group is changed first, because after setuid the process can no longer change it;
        // exit codes 2, 3 and 4 tell the failing step apart.
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
        const UniqueFd fd = connectTo(text, port);
        if (!fd) ::_exit(3);
        const char ok = 'k';
        if (::write(ready[1], &ok, 1) != 1) ::_exit(4);
        char byte;
        while (::read(hold[0], &byte, 1) > 0) {
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    char byte = 0;
    // A failed fork gives -1, so no read is tried.
    const bool connected = child > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    // The caller must close release to let the child end.
    release = hold[1];
    return connected ? child : -1;
}

struct Route {
    const char* name;
    const char* listenAt;
    const char* connectTo;
};

// The third route connects over IPv4 to a wildcard IPv6 listener, which sees the peer as an
// IPv4-mapped address.
constexpr Route kRoutes[] = {
    {"IPv4", "127.0.0.1", "127.0.0.1"},
    {"IPv6", "::1", "::1"},
    {"IPv4 to a dual-stack listener (peer seen IPv4-mapped)", "::", "127.0.0.1"},
};

TEST(SocketOwner, thePeerOfAnAcceptedConnectionIsItsOwner) {
    for (const Route& route : kRoutes) {
        SCOPED_TRACE(route.name);
        Endpoint bound;
        const UniqueFd listener = listenOn(route.listenAt, bound);
        // A machine without this address skips only this route.
        if (!listener) {
            std::printf("no %s on this machine, skipped\n", route.listenAt);
            continue;
        }
        const UniqueFd client = connectTo(route.connectTo, portOf(bound));
        ASSERT_TRUE(client);
        const Accepted own = acceptOne(listener.get());
        ASSERT_TRUE(own.fd);
        // The peer end is asked about first, and the connecting client is this process.
        const SocketOwner owner =
            tcpSocketOwner(own.peer.get(), own.peer.length, own.local.get(), own.local.length);
        ASSERT_TRUE(owner.found) << std::strerror(owner.error);
        EXPECT_EQ(owner.uid, ::geteuid());

        // The listener's end is the listener's, owned alike; asking the wrong way round
        // (the accepted socket) also answers with its owner, so the order matters only
        // when the ends belong to different users, as below.
        if (::geteuid() != 0) continue;
        int release = -1;
        const pid_t child = connectAsNobody(route.connectTo, portOf(bound), release);
        ASSERT_GT(child, 0);
        const Accepted other = acceptOne(listener.get());
        ASSERT_TRUE(other.fd);
        // Peer first gives the child's uid; local first gives this process's.
        const SocketOwner nobody =
            tcpSocketOwner(other.peer.get(), other.peer.length, other.local.get(), other.local.length);
        const SocketOwner ours =
            tcpSocketOwner(other.local.get(), other.local.length, other.peer.get(), other.peer.length);
        ::close(release);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(nobody.found) << std::strerror(nobody.error);
        EXPECT_EQ(nobody.uid, kNobody);
        ASSERT_TRUE(ours.found) << std::strerror(ours.error);
        EXPECT_EQ(ours.uid, ::geteuid());
    }
}

TEST(SocketOwner, aConnectionThatIsGoneOrNeverWasIsNotFound) {
    Endpoint bound;
    const UniqueFd listener = listenOn("127.0.0.1", bound);
    ASSERT_TRUE(listener);
    Accepted closed;
    {
        const UniqueFd client = connectTo("127.0.0.1", portOf(bound));
        ASSERT_TRUE(client);
        closed = acceptOne(listener.get());
    } // the peer closed first: its end lingers without a socket file or an owner
    const SocketOwner gone =
        tcpSocketOwner(closed.peer.get(), closed.peer.length, closed.local.get(), closed.local.length);
    EXPECT_FALSE(gone.found);

    Endpoint nowhere, local;
    ASSERT_TRUE(fill(nowhere, "127.0.0.1"));
    reinterpret_cast<sockaddr_in*>(&nowhere.address)->sin_port = htons(9);
    const SocketOwner never = tcpSocketOwner(nowhere.get(), nowhere.length, bound.get(), bound.length);
    EXPECT_FALSE(never.found);
    // ENOENT tells that no such connection was found.
    EXPECT_EQ(never.error, ENOENT);

    // Ends of different families cannot be one connection.
    ASSERT_TRUE(fill(local, "::1"));
    const SocketOwner mixed = tcpSocketOwner(nowhere.get(), nowhere.length, local.get(), local.length);
    EXPECT_FALSE(mixed.found);
    // A mixed IPv4 and IPv6 pair is refused with EAFNOSUPPORT before any search.
    EXPECT_EQ(mixed.error, EAFNOSUPPORT);
}

TEST(SocketOwner, theListenersOfAPortAreOwnedByWhoeverListens) {
    Endpoint bound;
    const UniqueFd listener = listenOn("127.0.0.1", bound);
    ASSERT_TRUE(listener);
    // This process is the only listener on its ephemeral port.
    const auto owners = loopbackListenerOwners(portOf(bound));
    ASSERT_EQ(owners.size(), 1u);
    EXPECT_EQ(owners[0], ::geteuid());

    Endpoint wildcard;
    const UniqueFd both = listenOn("::", wildcard);
    if (both) {
        const auto wildcardOwners = loopbackListenerOwners(portOf(wildcard));
        // A wildcard listener also takes loop-back connections, so it counts, and only once.
        EXPECT_EQ(std::count(wildcardOwners.begin(), wildcardOwners.end(), ::geteuid()), 1);
    }

    Endpoint elsewhere;
    const UniqueFd other = listenOn("127.0.0.2", elsewhere); // not the loop-back address the service binds
    if (other) {
        EXPECT_TRUE(loopbackListenerOwners(portOf(elsewhere)).empty());
    }
}

} // namespace
} // namespace kora::platform
