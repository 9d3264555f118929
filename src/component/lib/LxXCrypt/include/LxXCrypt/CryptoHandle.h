#pragma once
// The typed handle of the crypto libraries: every certificate, key, signed message and
// store travels as a CryptoHandle with its type code, the OpenSSL object and the coder
// table of its type.
#include <cstdint>
#include <memory>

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

// Output buffer record: with data == nullptr the coder allocates (malloc, one extra zero
// byte) and sets both fields; a caller buffer that is too small gets the needed length
// and 5003.
struct OutputBuffer {
    std::uint32_t length = 0;
    std::uint8_t* data = nullptr;
};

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
// handle or object; 5006 with "%s %d %s <name> %X type mismatch" for another type.
int checkCryptoHandle(const CryptoHandle* handle, HandleType expected, const char* handleName,
                      const char* sourceFile, int line, const char* operation);

} // namespace kora::component

// Library operations (names as the component's other layers call them).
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
