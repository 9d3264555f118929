/*
 * A blocking TLS client for the tests. connectedSocket opens TCP with read and write timeouts.
 * HttpsClient checks the server against the authority file and the connected IP address. exchange
 * connects when needed, sends and receives. receive parses one HTTP/1.1 response and closes when
 * the server closed or said "Connection: close", so the next exchange reconnects. send, receive
 * and closedByServer set broken_ on failure, and close then skips the TLS shutdown.
 */
#include "HttpsClient.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <csignal>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace kora::test {

namespace {

// This value is used for both SO_RCVTIMEO and SO_SNDTIMEO, so a silent peer ends a read or write
// after 30 seconds instead of blocking.
constexpr int kReadTimeoutSeconds = 30;

bool sameText(std::string_view left, std::string_view right) {
    // The two-range std::equal also requires equal lengths; "content-length" matches
    // "Content-Length".
    return std::equal(left.begin(), left.end(), right.begin(), right.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    // Trailing "\r" is dropped as well as spaces and tabs: " text/plain\r" becomes "text/plain".
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

std::string openSslErrors() {
    std::string text;
    // The whole error queue is drained, so later calls do not see these errors again. An empty
    // queue gives "".
    while (const unsigned long code = ERR_get_error()) {
        std::array<char, 256> line{};
        ERR_error_string_n(code, line.data(), line.size());
        text += line.data();
        text += "; ";
    }
    return text;
}

// Calls an OpenSSL read, write or handshake again when a signal handler of the test
// program interrupted it: with SO_RCVTIMEO/SO_SNDTIMEO set the kernel never restarts the
// socket call, and OpenSSL reports the EINTR as "want read/write". A timeout (EAGAIN) still
// ends the call.
template <typename Call>
int retriedAfterSignals(SSL* ssl, Call call) {
    for (;;) {
        // errno is reset before each try, so an EINTR left from earlier does not cause a retry.
        errno = 0;
        const int result = call();
        if (result > 0) return result;
        const bool interrupted = errno == EINTR;
        const int why = SSL_get_error(ssl, result);
        if (!interrupted || (why != SSL_ERROR_WANT_READ && why != SSL_ERROR_WANT_WRITE && why != SSL_ERROR_SYSCALL))
            return result;
        // Errors queued by the interrupted try are cleared so they do not show up in a later
        // openSslErrors text.
        ERR_clear_error();
    }
}

} // namespace

UniqueDescriptor connectedSocket(const std::string& address, int port) {
    // Any colon in the address marks it as IPv6.
    const bool ipv6 = address.find(':') != std::string::npos;
    UniqueDescriptor socketFd(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socketFd) return {};
    timeval timeout{kReadTimeoutSeconds, 0};
    ::setsockopt(socketFd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(socketFd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    int result = -1;
    if (ipv6) {
        sockaddr_in6 target{};
        target.sin6_family = AF_INET6;
        target.sin6_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET6, address.c_str(), &target.sin6_addr);
        result = ::connect(socketFd.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target);
    } else {
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, address.c_str(), &target.sin_addr);
        result = ::connect(socketFd.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target);
    }
    // A failed connect returns an empty descriptor, which callers test with !.
    return result == 0 ? std::move(socketFd) : UniqueDescriptor{};
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (sameText(key, name)) return value;
    return std::nullopt;
}

HttpsClient::HttpsClient(std::filesystem::path authorityFile, std::string address, int port)
    : authorityFile_(std::move(authorityFile)), address_(std::move(address)), port_(port),
      context_(SSL_CTX_new(TLS_client_method())) {
    // A server that drops the connection must not end the test program through SIGPIPE.
    static const bool pipeSignalIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)pipeSignalIgnored;
    // Without a context, connect reports "no TLS context".
    if (!context_) return;
    SSL_CTX_set_verify(context_.get(), SSL_VERIFY_PEER, nullptr);
    // With SSL_VERIFY_PEER, a server certificate that does not chain to this file fails the
    // handshake.
    SSL_CTX_load_verify_locations(context_.get(), authorityFile_.c_str(), nullptr);
}

HttpsClient::~HttpsClient() {
    close();
}

void HttpsClient::close() {
    // A connection whose read or write already failed gets no close_notify. broken_ is then reset
    // so the next connection starts clean.
    if (ssl_ && !broken_) SSL_shutdown(ssl_.get());
    broken_ = false;
    ssl_.reset();
    socket_.reset();
}

bool HttpsClient::connect() {
    // Any earlier connection is closed first, so each call makes a new TCP and TLS connection.
    close();
    lastError_.clear();
    if (!context_) {
        lastError_ = "no TLS context";
        return false;
    }
    socket_ = connectedSocket(address_, port_);
    if (!socket_) {
        lastError_ = "TCP connect failed";
        return false;
    }
    ssl_.reset(SSL_new(context_.get()));
    if (!ssl_) {
        lastError_ = openSslErrors();
        return false;
    }
    // The server certificate names the loop-back address we connect to.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()), address_.c_str());
    SSL_set_fd(ssl_.get(), socket_.get());
    // SSL_connect returns 1 only on a completed handshake.
    if (retriedAfterSignals(ssl_.get(), [&] { return SSL_connect(ssl_.get()); }) != 1) {
        lastError_ = "handshake failed: " + openSslErrors();
        ssl_.reset();
        socket_.reset();
        return false;
    }
    // Counts completed handshakes only; failed attempts are not counted.
    ++connectionsOpened_;
    return true;
}

bool HttpsClient::send(std::string_view bytes) {
    if (!ssl_) return false;
    while (!bytes.empty()) {
        const int written = retriedAfterSignals(
            ssl_.get(), [&] { return SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size())); });
        if (written <= 0) {
            broken_ = true;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

HttpResponse HttpsClient::exchange(std::string_view request) {
    // Connecting lazily lets exchange follow a close caused by the server's "Connection: close".
    if (!ssl_ && !connect()) return {};
    if (!send(request)) {
        close();
        return {};
    }
    return receive();
}

bool HttpsClient::closedByServer(int waitMilliseconds) {
    if (!ssl_) return true;
    pollfd watched{socket_.get(), POLLIN, 0};
    // No readable data within the wait means the connection is taken as still open.
    if (::poll(&watched, 1, waitMilliseconds) <= 0) return false;
    std::array<char, 256> chunk{};
    // Data from the server means it is still talking, not closed. A read of 0 or an error counts
    // as closed.
    if (retriedAfterSignals(ssl_.get(), [&] { return SSL_read(ssl_.get(), chunk.data(), static_cast<int>(chunk.size())); }) > 0)
        return false;
    broken_ = true;
    close();
    return true;
}

HttpResponse HttpsClient::receive() {
    HttpResponse response;
    if (!ssl_) return response;
    std::string data;
    bool closed = false;
    auto readMore = [&] {
        std::array<char, 16384> chunk{};
        const int got = retriedAfterSignals(
            ssl_.get(), [&] { return SSL_read(ssl_.get(), chunk.data(), static_cast<int>(chunk.size())); });
        if (got <= 0) {
            closed = true;
            broken_ = true;
            return false;
        }
        data.append(chunk.data(), static_cast<std::size_t>(got));
        return true;
    };

    std::size_t headerEnd = std::string::npos;
    // Reads add to data until the blank line that ends the headers arrives.
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos)
        if (!readMore()) break;
    if (headerEnd == std::string::npos) {
        close();
        return response; // nothing usable arrived
    }

    const std::string head = data.substr(0, headerEnd);
    std::size_t lineEnd = head.find("\r\n");
    const std::string statusLine = head.substr(0, lineEnd);
    // The status is the number after the first space: "HTTP/1.1 404 Not Found" gives 404. Without
    // a space it keeps its default.
    const auto space = statusLine.find(' ');
    if (space != std::string::npos)
        std::from_chars(statusLine.data() + space + 1, statusLine.data() + statusLine.size(), response.status);
    // Each following line up to the blank line is a header. A line without a colon is skipped.
    while (lineEnd != std::string::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const auto colon = line.find(':');
        if (colon != std::string::npos) response.headers.emplace_back(line.substr(0, colon), trimmed(line.substr(colon + 1)));
    }
    // received is set as soon as the headers are parsed, even if the body turns out short.
    response.received = true;

    std::string body = data.substr(headerEnd + 4);
    if (const auto length = response.header("Content-Length")) {
        std::size_t wanted = 0;
        // data is cleared before each read, so it holds only the new chunk. Extra bytes are cut
        // off: a Content-Length of 5 with 8 bytes received keeps 5.
        std::from_chars(length->data(), length->data() + length->size(), wanted);
        while (body.size() < wanted && !closed) {
            data.clear();
            if (readMore()) body += data;
        }
        body.resize(std::min(body.size(), wanted));
    } else if (response.status != 204 && response.status != 304) {
        while (!closed) {
            data.clear();
            if (readMore()) body += data;
        }
    }
    response.body = std::move(body);

    const auto connection = response.header("Connection");
    // A closed stream or "Connection: close" ends the connection here, so the next exchange
    // reconnects.
    if (closed || (connection && sameText(*connection, "close"))) close();
    return response;
}

std::string httpRequest(std::string_view method, const RequestHeaders& headers, std::string_view body) {
    // Every request targets the path "/".
    std::string text = std::string(method) + " / HTTP/1.1\r\n";
    auto add = [&text](std::string_view name, const std::optional<std::string>& value) {
        if (value) text += std::string(name) + ": " + *value + "\r\n";
    };
    add("Host", headers.host);
    add("Origin", headers.origin);
    add("Referer", headers.referer);
    add("Connection", headers.connection);
    // A POST always gets a Content-Length, even "0" for an empty body. StalledUpload relies on
    // that line being there.
    if (!body.empty() || method == "POST") {
        add("Content-Type", headers.contentType);
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    for (const auto& [name, value] : headers.extra) text += name + ": " + value + "\r\n";
    text += "\r\n";
    text += body;
    return text;
}

} // namespace kora::test
