// The yardstick for the service's keep-alive throughput: libmicrohttpd with TLS and
// nothing else. Same daemon flags, TLS priorities and credentials as the service's
// listeners, bound to 127.0.0.1; every POST is answered 200 with the given body bytes
// and the service's three answer headers, so both put the same bytes on the wire.
//
//   bench_bare_tls_server PORT CERTIFICATE_PEM KEY_PEM BODY_FILE
//
// Runs until SIGTERM or SIGINT.
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

namespace {

constexpr unsigned kDaemonFlags = MHD_USE_ERROR_LOG | MHD_USE_TLS | MHD_USE_INTERNAL_POLLING_THREAD;
constexpr const char* kTlsPriorities = "NORMAL:!VERS-TLS-ALL:!SHA1:+VERS-TLS1.2:+VERS-TLS1.3";

struct DaemonStop {
    void operator()(MHD_Daemon* daemon) const noexcept { MHD_stop_daemon(daemon); }
};
using DaemonPtr = std::unique_ptr<MHD_Daemon, DaemonStop>;

struct ResponseFree {
    void operator()(MHD_Response* response) const noexcept { MHD_destroy_response(response); }
};
using ResponsePtr = std::unique_ptr<MHD_Response, ResponseFree>;

std::optional<std::string> readWholeFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// libmicrohttpd's own messages go nowhere, as they go to the service's log, which is
// off while it is measured.
__attribute__((format(printf, 2, 0))) void dropMessage(void*, const char*, va_list) {}

// The connection's marker between the header call and the body calls of one request.
char gRequestSeen = 0;

MHD_Result answer(void* closure, MHD_Connection* connection, const char*, const char* method, const char*,
                  const char*, std::size_t* uploadSize, void** requestState) {
    if (std::strcmp(method, "POST") != 0) return MHD_NO;
    if (*requestState == nullptr) {
        *requestState = &gRequestSeen;
        return MHD_YES;
    }
    if (*uploadSize != 0) {
        *uploadSize = 0; // the body is read and dropped
        return MHD_YES;
    }
    const auto* body = static_cast<const std::string*>(closure);
    ResponsePtr response(MHD_create_response_from_buffer(body->size(), const_cast<char*>(body->data()),
                                                         MHD_RESPMEM_PERSISTENT));
    if (!response) return MHD_NO;
    if (const char* origin = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Origin"))
        MHD_add_response_header(response.get(), "Access-Control-Allow-Origin", origin);
    MHD_add_response_header(response.get(), "Keep-Alive", "timeout=15, max=100");
    MHD_add_response_header(response.get(), "X-XSS-Protection", "1; mode=block");
    return MHD_queue_response(connection, MHD_HTTP_OK, response.get());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s PORT CERTIFICATE_PEM KEY_PEM BODY_FILE\n", argv[0]);
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const auto certificate = readWholeFile(argv[2]);
    const auto key = readWholeFile(argv[3]);
    const auto body = readWholeFile(argv[4]);
    if (port <= 0 || port > 65535 || !certificate || !key || !body) {
        std::fprintf(stderr, "%s: bad port or unreadable file\n", argv[0]);
        return 1;
    }

    // The polling thread inherits this mask, so the stop signals reach only sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    DaemonPtr daemon(MHD_start_daemon(kDaemonFlags, static_cast<std::uint16_t>(port), nullptr, nullptr,
                                      answer, const_cast<std::string*>(&*body), MHD_OPTION_EXTERNAL_LOGGER,
                                      dropMessage, nullptr, MHD_OPTION_SOCK_ADDR,
                                      reinterpret_cast<const sockaddr*>(&address), MHD_OPTION_HTTPS_MEM_CERT,
                                      certificate->c_str(), MHD_OPTION_HTTPS_MEM_KEY, key->c_str(),
                                      MHD_OPTION_HTTPS_PRIORITIES, kTlsPriorities, MHD_OPTION_END));
    if (!daemon) {
        std::fprintf(stderr, "%s: cannot listen on 127.0.0.1:%d\n", argv[0], port);
        return 1;
    }
    int received = 0;
    sigwait(&stopSignals, &received);
    return 0;
}
