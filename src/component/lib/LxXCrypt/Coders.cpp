// The coders of the handle types: one row of data per type (DER functions, PEM labels,
// failure code) and one decode and one encode routine that read the row.
#include <array>
#include <climits>
#include <cstdio>
#include <string>
#include <string_view>

#include <openssl/err.h>
#include <openssl/x509.h>

#include "Coders.h"
#include "component/ComponentCodes.h"
#include "VeltraUtil/OpenSslOwners.h"
#include "LxXCrypt/OpenSslSupport.h"
#include "LxXCrypt/TextEncoding.h"
#include "VeltraUtil/Log.h"

namespace kora::component {
namespace {

// One row per DER-coded handle type. decodeWith and encodeWith take everything type-specific from
// the row, so supporting a new type means adding a row.
struct DerCodec {
    HandleType type;
    const char* handleName;
    const char* label;      // written by encode
    const char* labels;     // accepted by decode
    int decodeFailure;      // any decode failure of the type
    const char* decodeCall; // for the log
    // fromDer follows d2i conventions: it advances *in past the parsed bytes and returns null on
    // failure.
    void* (*fromDer)(const std::uint8_t** in, long length);
    // toDer follows i2d conventions: it returns the byte count, or 0 or less on failure, and
    // allocates *out when it is null.
    int (*toDer)(const void* object, std::uint8_t** out);
    void (*freeObject)(void* object);
};

// A public key is a SubjectPublicKeyInfo; a bare RSAPublicKey (the "RSA PUBLIC KEY" label)
// is accepted too.
void* publicKeyFromDer(const std::uint8_t** in, long length) {
    // The start is saved because a failed d2i_PUBKEY may have moved the cursor, and the second
    // parser must begin at the first byte.
    const std::uint8_t* start = *in;
    if (EVP_PKEY* key = d2i_PUBKEY(nullptr, in, length)) return key;
    *in = start;
    if (EVP_PKEY* key = d2i_PublicKey(EVP_PKEY_RSA, nullptr, in, length)) {
        ERR_clear_error(); // the first attempt's complaint is no longer news
        return key;
    }
    return nullptr;
}

// The order fixes the index that each decodeAt and encodeAt instantiation reads, and coderOf maps
// a type to the same index in kDerCoders.
constexpr std::array kCodecs = {
    DerCodec{HandleType::certificate, "hCert", kCertificateLabel, kCertificateLabels,
             kCertificateDecodeFailed, "d2i_X509",
             [](const std::uint8_t** in, long n) -> void* { return d2i_X509(nullptr, in, n); },
             [](const void* o, std::uint8_t** out) { return i2d_X509(static_cast<const X509*>(o), out); },
             [](void* o) { X509_free(static_cast<X509*>(o)); }},
    DerCodec{HandleType::pkcs7, "hSignature", kPkcs7Label, kPkcs7Label, kPkcs7DecodeFailed, "d2i_PKCS7",
             [](const std::uint8_t** in, long n) -> void* { return d2i_PKCS7(nullptr, in, n); },
             [](const void* o, std::uint8_t** out) { return i2d_PKCS7(static_cast<const PKCS7*>(o), out); },
             [](void* o) { PKCS7_free(static_cast<PKCS7*>(o)); }},
    DerCodec{
        HandleType::publicKey, "hPubKey", kPublicKeyLabel, kPublicKeyLabels, kPublicKeyDecodeFailed,
        "d2i_PUBKEY", publicKeyFromDer,
        [](const void* o, std::uint8_t** out) { return i2d_PUBKEY(static_cast<const EVP_PKEY*>(o), out); },
        [](void* o) { EVP_PKEY_free(static_cast<EVP_PKEY*>(o)); }},
};

void logCodeAt(const char* operation, const char* call, int code, int line) {
    char message[256];
    std::snprintf(message, sizeof message, "%s %d %s %s %d", log::baseName(__FILE__), line, operation, call,
                  code);
    logError(message, "");
}

// *out is only written on success. A base64 failure keeps kBadArgument and otherwise becomes the
// row's decodeFailure. A DER parse failure also returns that code through KV_OPENSSL_FAILURE.
int decodeWith(const DerCodec& codec, const std::uint8_t* bytes, std::size_t length, int flags,
               CryptoHandle** out) {
    static constexpr const char* kOperation = "LxXCrypt_DecodeObject";
    if (out == nullptr) {
        KV_LOG_NULL_PARAMETER("out");
        return kBadArgument;
    }
    if (bytes == nullptr || length == 0) {
        KV_LOG_NULL_PARAMETER("bytes");
        return kBadArgument;
    }
    Bytes fromText;
    std::span<const std::uint8_t> der(bytes, length);
    if (flags & kDecodeFromBase64) {
        const std::string_view text(reinterpret_cast<const char*>(bytes), length);
        if (const int code = base64DecodeArmoured(text, codec.labels, fromText); code != kOk) {
            logCodeAt(kOperation, "base64DecodeArmoured", code, __LINE__);
            return code == kBadArgument ? code : codec.decodeFailure;
        }
        der = fromText;
    }
    // The d2i functions take a long length, so anything larger than LONG_MAX is refused before the
    // cast.
    if (der.size() > static_cast<std::size_t>(LONG_MAX)) return codec.decodeFailure;
    const std::uint8_t* cursor = der.data();
    void* object = codec.fromDer(&cursor, static_cast<long>(der.size()));
    if (object == nullptr) return KV_OPENSSL_FAILURE(kOperation, codec.decodeCall, codec.decodeFailure);
    // If no handle can be made, the parsed object is freed here, because nothing else owns it yet.
    CryptoHandle* handle = makeCryptoHandle(codec.type, object);
    if (handle == nullptr) {
        codec.freeObject(object);
        KV_LOG_ALLOCATION_FAILURE();
        return kOutOfMemory;
    }
    *out = handle;
    return kOk;
}

// Non-zero armour takes priority and gives PEM under the row's label; otherwise kEncodeToBase64
// gives base64 lines; otherwise raw DER is written. handle must be non-null, because its object is
// read at once.
int encodeWith(const DerCodec& codec, const CryptoHandle* handle, OutputBuffer* out, int flags, int armour) {
    if (out == nullptr) {
        KV_LOG_NULL_PARAMETER("out");
        return kBadArgument;
    }
    std::uint8_t* derBytes = nullptr;
    const int derLength = codec.toDer(handle->object, &derBytes);
    if (derLength <= 0) return KV_OPENSSL_FAILURE("LxXCrypt_EncodeObject", "i2d", kBadEncoding);
    // OpenSslBytes takes ownership of the buffer that i2d allocated, so it is released on every
    // return path.
    const OpenSslBytes der(derBytes);
    const std::span<const std::uint8_t> derSpan(der.get(), static_cast<std::size_t>(derLength));
    if (armour != 0) return fillOutputBuffer(out, asBytes(pemArmour(derSpan, codec.label)));
    if (flags & kEncodeToBase64) return fillOutputBuffer(out, asBytes(base64EncodeLines(derSpan)));
    return fillOutputBuffer(out, derSpan);
}

// The table's entries are called through plain function pointers: nothing escapes them.
template <std::size_t I>
int decodeAt(const std::uint8_t* bytes, std::size_t length, int flags, CryptoHandle** out) {
    // Any exception from decodeWith, such as an allocation failure in base64 decoding, is reported
    // as kOutOfMemory.
    try {
        return decodeWith(kCodecs[I], bytes, length, flags, out);
    } catch (...) {
        KV_LOG_ALLOCATION_FAILURE();
        return kOutOfMemory;
    }
}
template <std::size_t I> int encodeAt(const CryptoHandle* handle, OutputBuffer* out, int flags, int armour) {
    // Any exception from encodeWith, including one thrown while building PEM or base64 text, is
    // reported as kOutOfMemory.
    try {
        return encodeWith(kCodecs[I], handle, out, flags, armour);
    } catch (...) {
        KV_LOG_ALLOCATION_FAILURE();
        return kOutOfMemory;
    }
}

// Expands at compile time to one HandleCoder per row. With three rows it pairs encodeAt<0..2> and
// decodeAt<0..2> with each row's freeObject.
template <std::size_t... I>
constexpr std::array<HandleCoder, sizeof...(I)> makeCoders(std::index_sequence<I...>) {
    return {HandleCoder{encodeAt<I>, decodeAt<I>, kCodecs[I].freeObject}...};
}
constexpr auto kDerCoders = makeCoders(std::make_index_sequence<kCodecs.size()>());

// Private keys come from the card layer and are only ever released here.
constexpr HandleCoder kPrivateKeyCoder{nullptr, nullptr,
                                       [](void* o) { EVP_PKEY_free(static_cast<EVP_PKEY*>(o)); }};

} // namespace

// A type in the table gets its full coder, a private key gets the free-only coder, and any other
// type gets null.
const HandleCoder* coderOf(HandleType type) noexcept {
    for (std::size_t i = 0; i < kCodecs.size(); ++i)
        if (kCodecs[i].type == type) return &kDerCoders[i];
    if (type == HandleType::privateKey) return &kPrivateKeyCoder;
    return nullptr;
}

// Gives the parameter name used in log messages: the row's name, "hKey" for private keys, and
// "hObject" for any other type.
const char* handleNameOf(HandleType type) noexcept {
    for (const DerCodec& codec : kCodecs)
        if (codec.type == type) return codec.handleName;
    if (type == HandleType::privateKey) return "hKey";
    return "hObject";
}

} // namespace kora::component
