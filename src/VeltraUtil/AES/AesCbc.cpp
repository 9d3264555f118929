// The AES-256-CBC core over OpenSSL's EVP interface, and the one place that turns the
// OpenSSL error queue into log lines.
#include <climits>
#include <memory>

#include <openssl/err.h>
#include <openssl/evp.h>

#include "VeltraUtil/AES.h"
#include "VeltraUtil/Log.h"
#include "VeltraUtil/OpenSslOwners.h"
#include "VeltraUtil/ResultCodes.h"

namespace kora::aes {
namespace {

using CipherContextPtr = EvpCipherCtxPtr;

// Logs the failed call and every queued OpenSSL error (draining the queue), then the
// error-code line with the reason of the first one.
void reportOpenSslFailure(const char* call) noexcept {
    const unsigned long first = ERR_peek_error();
    logWarning("AES: failed call: ", call);
    for (unsigned long error; (error = ERR_get_error()) != 0;) {
        char text[256];
        ERR_error_string_n(error, text, sizeof text);
        logWarning("AES: OpenSSL: ", text);
    }
    KV_LOG_ERROR_CODE(first != 0 ? ERR_GET_REASON(first) : result::kFail);
}

// The checked call: true when OpenSSL answered 1.
bool succeeded(int answer, const char* call) noexcept {
    if (answer == 1) return true;
    reportOpenSslFailure(call);
    return false;
}

} // namespace

bool cbcTransform(CbcDirection direction, std::span<const unsigned char, kAesKeyLength> key,
                  std::span<const unsigned char, kAesIvLength> iv, std::span<const unsigned char> in,
                  std::span<unsigned char> out) noexcept {
    if (in.empty() || in.size() % kAesBlockLength != 0 || out.size() < in.size() ||
        in.size() > static_cast<std::size_t>(INT_MAX)) {
        logWarning("AES: cipher called with a bad length: ", static_cast<int>(in.size() & INT_MAX));
        KV_LOG_ERROR_CODE(kAesErrorBadLength);
        return false;
    }
    const CipherContextPtr context(EVP_CIPHER_CTX_new());
    if (!context) {
        reportOpenSslFailure("EVP_CIPHER_CTX_new");
        return false;
    }
    const int encrypt = direction == CbcDirection::Encrypt ? 1 : 0;
    int written = 0;
    int finalWritten = 0;
    if (!succeeded(
            EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data(), encrypt),
            "EVP_CipherInit_ex") ||
        // Whole blocks only: the framing pads and checks the padding itself.
        !succeeded(EVP_CIPHER_CTX_set_padding(context.get(), 0), "EVP_CIPHER_CTX_set_padding") ||
        !succeeded(
            EVP_CipherUpdate(context.get(), out.data(), &written, in.data(), static_cast<int>(in.size())),
            "EVP_CipherUpdate") ||
        !succeeded(EVP_CipherFinal_ex(context.get(), out.data() + written, &finalWritten),
                   "EVP_CipherFinal_ex"))
        return false;
    return static_cast<std::size_t>(written) + static_cast<std::size_t>(finalWritten) == in.size();
}

} // namespace kora::aes
