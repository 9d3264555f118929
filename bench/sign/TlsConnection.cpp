#include "TlsConnection.h"

#include <array>
#include <cctype>
#include <charconv>
#include <csignal>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kora::bench {

namespace {

constexpr const char* kAddress = "127.0.0.1";

std::string openSslErrors() {
    std::string text;
    while (const unsigned long code = ERR_get_error()) {
        std::array<char, 256> line{};
        ERR_error_string_n(code, line.data(), line.size());
        text += line.data();
        text += "; ";
    }
    return text;
}

std::string lowerCase(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lowered;
}

// The value of a header in the response head (name in lower case), or nothing.
std::string headerValue(const std::string& loweredHead, std::string_view name) {
    const std::string key = "\r\n" + std::string(name) + ":";
    const auto at = loweredHead.find(key);
    if (at == std::string::npos) return {};
    const auto start = loweredHead.find_first_not_of(' ', at + key.size());
    const auto end = loweredHead.find("\r\n", start);
    return loweredHead.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

} // namespace

TlsConnection::TlsConnection(const std::string& authorityFile, int port)
    : port_(port), context_(SSL_CTX_new(TLS_client_method())) {
    std::signal(SIGPIPE, SIG_IGN); // a dropped connection is reported, not fatal
    if (!context_) throw std::runtime_error("SSL_CTX_new: " + openSslErrors());
    SSL_CTX_set_verify(context_.get(), SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_load_verify_locations(context_.get(), authorityFile.c_str(), nullptr) != 1)
        throw std::runtime_error("cannot read the authority " + authorityFile + ": " + openSslErrors());
    open();
}

TlsConnection::~TlsConnection() { close(); }

void TlsConnection::Socket::reset(int fd) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

void TlsConnection::open() {
    close();
    socket_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket_.get() < 0) throw std::runtime_error("socket failed");
    const int noDelay = 1;
    ::setsockopt(socket_.get(), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<std::uint16_t>(port_));
    inet_pton(AF_INET, kAddress, &target.sin_addr);
    if (::connect(socket_.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0)
        throw std::runtime_error("cannot connect to port " + std::to_string(port_));
    ssl_.reset(SSL_new(context_.get()));
    if (!ssl_) throw std::runtime_error("SSL_new: " + openSslErrors());
    // The server certificate names the loop-back address.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()), kAddress);
    SSL_set_fd(ssl_.get(), socket_.get());
    if (SSL_connect(ssl_.get()) != 1) throw std::runtime_error("TLS handshake failed: " + openSslErrors());
    ++connectionsOpened_;
}

void TlsConnection::close() noexcept {
    if (ssl_) SSL_shutdown(ssl_.get());
    ssl_.reset();
    socket_.reset();
    received_.clear();
}

void TlsConnection::readMore() {
    std::array<char, 16384> chunk{};
    const int got = SSL_read(ssl_.get(), chunk.data(), static_cast<int>(chunk.size()));
    if (got <= 0) throw std::runtime_error("the service closed the connection mid-answer");
    received_.append(chunk.data(), static_cast<std::size_t>(got));
}

HttpAnswer TlsConnection::exchange(std::string_view request) {
    if (!ssl_) open();
    for (std::string_view rest = request; !rest.empty();) {
        const int written = SSL_write(ssl_.get(), rest.data(), static_cast<int>(rest.size()));
        if (written <= 0) throw std::runtime_error("sending the request failed: " + openSslErrors());
        rest.remove_prefix(static_cast<std::size_t>(written));
    }

    std::size_t headEnd = 0;
    while ((headEnd = received_.find("\r\n\r\n")) == std::string::npos) readMore();
    const std::string head = lowerCase(std::string_view(received_).substr(0, headEnd + 2));
    HttpAnswer answer;
    const auto space = head.find(' ');
    if (space == std::string::npos) throw std::runtime_error("no status line");
    std::from_chars(head.data() + space + 1, head.data() + head.size(), answer.status);
    const std::string length = headerValue(head, "content-length");
    std::size_t bodyLength = 0;
    if (length.empty() ||
        std::from_chars(length.data(), length.data() + length.size(), bodyLength).ec != std::errc())
        throw std::runtime_error("an answer without Content-Length");
    const std::size_t bodyStart = headEnd + 4;
    while (received_.size() < bodyStart + bodyLength) readMore();
    answer.body = received_.substr(bodyStart, bodyLength);
    received_.erase(0, bodyStart + bodyLength);
    if (headerValue(head, "connection") == "close") close();
    return answer;
}

} // namespace kora::bench
