#pragma once
// The typed handle of the crypto libraries: every certificate, key, signed message and
// store travels as a CryptoHandle with its type code, the OpenSSL object and the coder
// table of its type.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace kora::component {

enum class HandleType : std::int32_t {
    certificate = 1,
    certificateRequest = 2,
    crl = 3,
    pkcs7 = 4,
    digest = 5,
    privateKey = 6,
    publicKey = 7,
    store = 8,
    hash = 9,
    symmetricKey = 10, // also an OCSP request
    pkcs12 = 11,       // also an OCSP response
    encryptedPkcs8 = 12,
    pkcs8Info = 13,
};

struct CryptoHandle;

// Encoding flags of the coders.
constexpr int kDecodeFromBase64 = 0x2000; // input is base64 text, optionally PEM-armoured
constexpr int kEncodeToBase64 = 0x1000;   // output is line-broken base64 text

// PEM labels: the one encode writes, and the ';'-separated ones decode accepts.
constexpr const char* kCertificateLabel = "CERTIFICATE";
constexpr const char* kCertificateLabels = "CERTIFICATE;X509 CERTIFICATE";
constexpr const char* kPkcs7Label = "PKCS7";
constexpr const char* kPublicKeyLabel = "PUBLIC KEY";
constexpr const char* kPublicKeyLabels = "PUBLIC KEY;RSA PUBLIC KEY;DSA PUBLIC KEY";

// Output buffer record: with data == nullptr the coder allocates (malloc, one extra zero
// byte after the result) and sets both fields, and the caller frees data with free(); a
// caller buffer (length = its size) receives the result and its length, or, when too
// small, only the needed length and 5003.
struct OutputBuffer {
    std::uint32_t length = 0;
    std::uint8_t* data = nullptr;
};

// Hands bytes out through the record by the rules above; 5002 when allocation fails.
[[nodiscard]] int fillOutputBuffer(OutputBuffer* out, std::span<const std::uint8_t> bytes) noexcept;

// Operations of one handle type; absent ones are nullptr.
struct HandleCoder {
    int (*encode)(const CryptoHandle* handle, OutputBuffer* out, int flags, int armour);
    int (*decode)(const std::uint8_t* bytes, std::size_t length, int flags, CryptoHandle** out);
    void (*freeObject)(void* object);
};

struct CryptoHandle {
    HandleType type;
    void* object;             // X509*, PKCS7*, EVP_PKEY*, X509_STORE*, ...
    const HandleCoder* coder; // the coder of the type
    void* extra;              // not used by the component's operations
};

// Checks a handle before use: 0; 5005 with "%s %d %s <name> %X is NULL" for a missing
// handle or object; 5006 with "%s %d %s <name> %X type mismatch" for another type (the
// source file, line, operation, handle name and expected type code, at error level).
[[nodiscard]] int checkCryptoHandle(const CryptoHandle* handle, HandleType expected, const char* handleName,
                                    const char* sourceFile, int line, const char* operation);

// A new handle that owns object (released with the type's free operation), or nullptr
// when memory runs out or the type has no coder; then the caller still owns object.
CryptoHandle* makeCryptoHandle(HandleType type, void* object) noexcept;

} // namespace kora::component

// Library operations (names as the component's other layers call them). They never throw.
//
// DecodeObject: DER, or base64 text (optionally PEM-armoured with one of the type's
// labels) with kDecodeFromBase64, into a new handle. Codes: 5005 missing input or output
// pointer, 5004 a type without a decoder, 5002 out of memory, otherwise the type's
// decode failure (5040 certificate, 5042 PKCS#7, 5043 public key) for bad base64, bad
// armour or bad DER.
// EncodeObject: DER, or with kEncodeToBase64 line-broken base64 text; armour != 0 gives
// PEM text with the type's label. 5005 / 5006 from the handle check, 5003 and 5002 from
// the output buffer, 5004 a type without an encoder.
// FreeObject: releases the object and the handle; nullptr is ignored.
int LxXCrypt_DecodeObject(kora::component::HandleType type, const std::uint8_t* bytes, std::size_t length,
                          int flags, kora::component::CryptoHandle** out);
int LxXCrypt_EncodeObject(const kora::component::CryptoHandle* handle, kora::component::HandleType expected,
                          kora::component::OutputBuffer* out, int flags, int armour);
void LxXCrypt_FreeObject(kora::component::CryptoHandle* handle);

namespace kora::component {
struct FreeCryptoHandle {
    void operator()(CryptoHandle* handle) const noexcept { LxXCrypt_FreeObject(handle); }
};
using CryptoHandlePtr = std::unique_ptr<CryptoHandle, FreeCryptoHandle>;
} // namespace kora::component
