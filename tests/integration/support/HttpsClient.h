#pragma once
// A small HTTPS client for the service tests: it checks the server against the local
// authority's certificate, sends requests exactly as written (every header is the
// test's choice) and reads one response, keeping the connection for the next request.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <openssl/ssl.h>

#include "UniqueDescriptor.h"

namespace kora::test {

struct HttpResponse {
    bool received = false; // false: the connection closed without a response
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers; // in arrival order
    std::string body;

    // The first header of the name (case ignored).
    std::optional<std::string> header(std::string_view name) const;
    bool hasHeader(std::string_view name) const { return header(name).has_value(); }
};

class HttpsClient {
public:
    // address is "127.0.0.1" or "::1".
    HttpsClient(std::filesystem::path authorityFile, std::string address, int port);
    ~HttpsClient();
    HttpsClient(const HttpsClient&) = delete;
    HttpsClient& operator=(const HttpsClient&) = delete;

    // Connects unless a kept connection is open, sends the bytes and reads one response.
    HttpResponse exchange(std::string_view request);
    // Connects (TLS handshake with verification) without sending; false on failure.
    bool connect();
    // Sends bytes on the open connection without reading (for requests sent in parts).
    bool send(std::string_view bytes);
    // Reads one response from the open connection.
    HttpResponse receive();

    // Whether the server closed the open connection, waiting up to the time for it.
    bool closedByServer(int waitMilliseconds);

    bool connectionOpen() const { return ssl_ != nullptr; }
    // How many TLS connections this client has opened so far.
    int connectionsOpened() const { return connectionsOpened_; }
    // Why the last connect failed, when it did.
    const std::string& lastError() const { return lastError_; }
    void close();

private:
    struct FreeSsl {
        void operator()(SSL* ssl) const noexcept { SSL_free(ssl); }
    };
    struct FreeSslContext {
        void operator()(SSL_CTX* context) const noexcept { SSL_CTX_free(context); }
    };

    std::filesystem::path authorityFile_;
    std::string address_;
    int port_;
    std::unique_ptr<SSL_CTX, FreeSslContext> context_;
    UniqueDescriptor socket_;
    std::unique_ptr<SSL, FreeSsl> ssl_;
    bool broken_ = false; // the connection failed: no orderly TLS close is attempted
    int connectionsOpened_ = 0;
    std::string lastError_;
};

// A TCP connection to the address ("127.0.0.1" or "::1") with 30 s send and receive
// time-outs; an empty owner when it cannot connect.
UniqueDescriptor connectedSocket(const std::string& address, int port);

// Request texts.
struct RequestHeaders {
    std::optional<std::string> host;
    std::optional<std::string> origin;
    std::optional<std::string> referer;
    std::optional<std::string> connection = "close";
    std::optional<std::string> contentType = "application/x-www-form-urlencoded";
    std::vector<std::pair<std::string, std::string>> extra;
};

// "<method> / HTTP/1.1" with the headers that are set, Content-Length for a body, and the body.
std::string httpRequest(std::string_view method, const RequestHeaders& headers, std::string_view body = {});

} // namespace kora::test
