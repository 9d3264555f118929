#include "PemText.h"

#include <climits>

#include <openssl/err.h>
#include <openssl/pem.h>

#include "OpenSslErrors.h"

namespace kora::veltra::tls {
namespace {

// Read-only memory BIO over bytes the caller keeps alive.
BioPtr readOnlyBio(const void* data, std::size_t size) {
    if (size > static_cast<std::size_t>(INT_MAX)) return nullptr;
    return BioPtr(BIO_new_mem_buf(data, static_cast<int>(size)));
}

} // namespace

std::string certificatePem(X509* certificate) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1) {
        logOpenSslFailure("PEM_write_bio_X509");
        return {};
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

SecretBytes privateKeyPem(EVP_PKEY* key) {
    // The secure-heap BIO clears its buffer when it grows and when it is freed.
    BioPtr bio(BIO_new(BIO_s_secmem()));
    if (!bio || PEM_write_bio_PKCS8PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        logOpenSslFailure("PEM_write_bio_PKCS8PrivateKey");
        return {};
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    if (size <= 0) return {};
    return SecretBytes(data, data + size);
}

X509Ptr parseCertificate(std::string_view pem) {
    BioPtr bio = readOnlyBio(pem.data(), pem.size());
    X509Ptr certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    ERR_clear_error(); // a file that does not parse is a reason to remake it, not an error
    return certificate;
}

EvpPkeyPtr parsePrivateKey(const SecretBytes& pem) {
    BioPtr bio = readOnlyBio(pem.data(), pem.size());
    // An empty passphrase callback: an encrypted key is refused instead of prompting.
    EvpPkeyPtr key(bio ? PEM_read_bio_PrivateKey(
                             bio.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr)
                       : nullptr);
    ERR_clear_error();
    return key;
}

} // namespace kora::veltra::tls
