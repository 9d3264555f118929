#include "PresentedCertificate.h"

#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace kora::veltra::doctor {
namespace {

constexpr int kWaitSeconds = 3;

struct SslCtxFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

class Socket {
public:
    Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

std::string certificateOf(int port) {
    Socket socket;
    if (socket.fd() < 0) return {};
    // Receive and send timeouts bound each read and write of the handshake, so a listener that
    // never answers does not hang the doctor.
    const timeval wait{kWaitSeconds, 0};
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};

    const std::unique_ptr<SSL_CTX, SslCtxFree> context(SSL_CTX_new(TLS_client_method()));
    if (!context) return {};
    // Not verified here: the certificate is what the caller checks against each database.
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
    const std::unique_ptr<SSL, SslFree> ssl(SSL_new(context.get()));
    if (!ssl || SSL_set_fd(ssl.get(), socket.fd()) != 1 ||
        SSL_connect(ssl.get()) != 1) {
        ERR_clear_error();
        return {};
    }
    // The get1 form takes a reference, which X509Free gives back.
    const std::unique_ptr<X509, X509Free> certificate(SSL_get1_peer_certificate(ssl.get()));
    SSL_shutdown(ssl.get());
    const std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!certificate || !bio || PEM_write_bio_X509(bio.get(), certificate.get()) != 1) {
        ERR_clear_error();
        return {};
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    // The memory BIO's data is not NUL-terminated, so it is copied by length before the BIO is
    // freed.
    return std::string(data, static_cast<std::size_t>(length));
}

} // namespace

std::string presentedCertificatePem(const PortList& ports) {
    for (const int port : ports)
        if (std::string pem = certificateOf(port); !pem.empty()) return pem;
    return {};
}

} // namespace kora::veltra::doctor
