// What the listeners' accept policy costs a new TLS connection: one libmicrohttpd TLS
// daemon as the service starts its listeners, whose accept policy runs the service's own
// (the peer's owner from the kernel's socket diagnostics, the connection budget) for
// every other connection and lets the rest pass unchecked, so that both kinds meet the
// same thread and the same load on the machine. A client connects, sends a TLS
// ClientHello (made once by OpenSSL) and waits for the first byte of the server's
// answer; the time from the finished connect to that byte covers the accept, the
// policy, and the server's hello. The medians are printed, then the owner lookup alone,
// and last the line "accept-check: <us>", the difference of the medians.
//
//   bench_accept_check CERTIFICATE_PEM KEY_PEM [ROUNDS [CONNECTIONS_PER_ROUND]]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Listeners.h"
#include "PeerAdmission.h"
#include "platform/SocketOwner.h"

namespace {

using Clock = std::chrono::steady_clock;

std::optional<std::string> readWholeFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

__attribute__((format(printf, 2, 0))) void dropMessage(void*, const char*, va_list) {}

MHD_Result refuseRequests(void*, MHD_Connection*, const char*, const char*, const char*, const char*,
                          std::size_t*, void**) {
    return MHD_NO;
}

// A free loop-back port (free a moment ago).
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

struct Daemon {
    MHD_Daemon* daemon = nullptr;
    int port = 0;
    kora::veltra::ListenerAddress own;
};

// Whether the next connection meets the service's accept policy.
std::atomic<bool> checking{false};

MHD_Result admitWhenChecking(void* own, const sockaddr* peer, socklen_t length) {
    return checking.load() ? kora::veltra::admitConnection(own, peer, length) : MHD_YES;
}

// A daemon with the listeners' flags, TLS settings and connection count on 127.0.0.1.
bool startDaemon(Daemon& d, const std::string& certificate, const std::string& key) {
    d.port = freePort();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(d.port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::memcpy(&d.own.address, &address, sizeof address);
    d.own.length = sizeof address;
    const unsigned flags = MHD_USE_ERROR_LOG | MHD_USE_TLS | MHD_USE_POLL_INTERNAL_THREAD;
    d.daemon = MHD_start_daemon(
        flags, static_cast<uint16_t>(d.port), admitWhenChecking, &d.own, refuseRequests, nullptr,
        MHD_OPTION_EXTERNAL_LOGGER, dropMessage, nullptr, MHD_OPTION_SOCK_ADDR, &address, MHD_OPTION_HTTPS_MEM_CERT,
        certificate.c_str(), MHD_OPTION_HTTPS_MEM_KEY, key.c_str(), MHD_OPTION_HTTPS_PRIORITIES,
        kora::veltra::kTlsPriorities, MHD_OPTION_NOTIFY_CONNECTION, kora::veltra::countConnection, nullptr,
        MHD_OPTION_CONNECTION_TIMEOUT, 10u, MHD_OPTION_END);
    return d.daemon != nullptr;
}

// A ClientHello as a client of https://localhost sends it.
std::string clientHello() {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(context);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl, in, out);
    char hostName[] = "localhost";
    SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, hostName); // SSL_set_tlsext_host_name
    SSL_set_connect_state(ssl);
    SSL_do_handshake(ssl); // wants to read the server's answer: the hello is written
    char* bytes = nullptr;
    const long length = BIO_ctrl(out, BIO_CTRL_INFO, 0, static_cast<void*>(&bytes)); // BIO_get_mem_data
    std::string hello(bytes, static_cast<std::size_t>(length));
    SSL_free(ssl);
    SSL_CTX_free(context);
    return hello;
}

int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Closes with a reset, so that no time-wait socket piles up over the rounds.
void closeWithReset(int fd) {
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
}

// Microseconds from the finished connect to the server's first byte; negative when the
// server closed instead.
double firstByte(int port, const std::string& hello) {
    const int fd = connectTo(port);
    if (fd < 0) return -1;
    const auto start = Clock::now();
    char byte = 0;
    const bool answered = ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(hello.size()) &&
                          ::recv(fd, &byte, 1, 0) == 1;
    const auto end = Clock::now();
    closeWithReset(fd);
    return answered ? std::chrono::duration<double, std::micro>(end - start).count() : -1;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The owner lookup alone on an open connection of the process's own, median of many.
double lookupAlone() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const int client = connectTo(ntohs(address.sin_port));
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    const int accepted = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength);
    std::vector<double> times;
    for (int i = 0; i < 20000; ++i) {
        const auto start = Clock::now();
        const auto owner = kora::platform::tcpSocketOwner(reinterpret_cast<const sockaddr*>(&peer), peerLength,
                                                          reinterpret_cast<const sockaddr*>(&address), length);
        const auto end = Clock::now();
        if (!owner.found) return -1;
        times.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    ::close(accepted);
    ::close(client);
    ::close(listener);
    return median(times);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s CERTIFICATE_PEM KEY_PEM [ROUNDS [CONNECTIONS_PER_ROUND]]\n", argv[0]);
        return 2;
    }
    const auto certificate = readWholeFile(argv[1]);
    const auto key = readWholeFile(argv[2]);
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 20;
    const int perRound = argc > 4 ? std::atoi(argv[4]) : 200;
    if (!certificate || !key || rounds <= 0 || perRound <= 0) {
        std::fprintf(stderr, "cannot read the credentials, or a bad count\n");
        return 2;
    }
    Daemon daemon;
    if (!startDaemon(daemon, *certificate, *key)) {
        std::fprintf(stderr, "the daemon did not start\n");
        return 1;
    }
    const std::string hello = clientHello();
    std::vector<double> timesWithout, timesWith;
    // Checked and unchecked connections in turn, the first of each pair alternating.
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < perRound; ++i) {
            const bool checkedFirst = i % 2 == 1;
            for (const bool checked : {checkedFirst, !checkedFirst}) {
                checking = checked;
                const double time = firstByte(daemon.port, hello);
                if (time < 0) {
                    std::fprintf(stderr, "a %s connection was closed without an answer\n",
                                 checked ? "checked" : "unchecked");
                    return 1;
                }
                (checked ? timesWith : timesWithout).push_back(time);
            }
        }
    }
    MHD_stop_daemon(daemon.daemon);
    const double plain = median(timesWithout);
    const double checked = median(timesWith);
    std::printf("new TLS connection, accept to first byte, without the check: %.1f us (median of %zu)\n", plain,
                timesWithout.size());
    std::printf("new TLS connection, accept to first byte, with the check:    %.1f us (median of %zu)\n", checked,
                timesWith.size());
    std::printf("owner lookup alone (netlink socket, query, answer):          %.1f us\n", lookupAlone());
    std::printf("accept-check: %.1f\n", checked - plain);
    return 0;
}
