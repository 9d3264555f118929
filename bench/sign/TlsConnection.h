#pragma once
// One kept-alive HTTPS connection to the service on 127.0.0.1, checked against the
// service's local authority: requests go out one at a time and each response is read
// whole (Content-Length framing, as the service answers). When the service answers
// "Connection: close" the next request opens a new connection; connectionsOpened()
// tells how often that happened.
#include <memory>
#include <string>
#include <string_view>

#include <openssl/ssl.h>

namespace kora::bench {

struct HttpAnswer {
    int status = 0;
    std::string body;
};

class TlsConnection {
public:
    TlsConnection(const std::string& authorityFile, int port); // throws when TLS cannot start
    ~TlsConnection();
    TlsConnection(const TlsConnection&) = delete;
    TlsConnection& operator=(const TlsConnection&) = delete;

    // Sends the whole request and reads its response; throws on a failed exchange.
    HttpAnswer exchange(std::string_view request);
    int connectionsOpened() const noexcept { return connectionsOpened_; }

private:
    struct FreeSsl {
        void operator()(SSL* ssl) const noexcept { SSL_free(ssl); }
    };
    struct FreeContext {
        void operator()(SSL_CTX* context) const noexcept { SSL_CTX_free(context); }
    };

    // The socket descriptor, closed with its owner.
    class Socket {
    public:
        Socket() = default;
        ~Socket() { reset(); }
        Socket(const Socket&) = delete;
        Socket& operator=(const Socket&) = delete;
        void reset(int fd = -1) noexcept;
        int get() const noexcept { return fd_; }

    private:
        int fd_ = -1;
    };

    void open();
    void close() noexcept;
    void readMore();

    int port_;
    std::unique_ptr<SSL_CTX, FreeContext> context_;
    Socket socket_;
    std::unique_ptr<SSL, FreeSsl> ssl_;
    std::string received_; // bytes read and not yet consumed
    int connectionsOpened_ = 0;
};

} // namespace kora::bench
