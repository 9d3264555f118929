// Creating, encoding and releasing handles: the entry points that pick the type's coder.
#include <new>

#include "Coders.h"
#include "component/ComponentCodes.h"
#include "LxXCrypt/CryptoHandle.h"
#include "LxXCrypt/OpenSslSupport.h"
#include "VeltraUtil/Log.h"

namespace kora::component {
namespace {

// The coder is found by type. An unknown type, or a coder without a decode function, gives
// kNotSupported. Otherwise the coder's result is returned unchanged, and the coder is what writes
// *out.
int decodeObject(HandleType type, const std::uint8_t* bytes, std::size_t length, int flags,
                 CryptoHandle** out) {
    const HandleCoder* coder = coderOf(type);
    if (coder == nullptr || coder->decode == nullptr) {
        logError("LxXCrypt_DecodeObject: no decoder for type ", static_cast<int>(type));
        return kNotSupported;
    }
    return coder->decode(bytes, length, flags, out);
}

// The handle is checked against the expected type before anything else. Encoding then uses the
// coder stored in the handle rather than one looked up by type.
int encodeObject(const CryptoHandle* handle, HandleType expected, OutputBuffer* out, int flags, int armour) {
    if (const int code = checkCryptoHandle(handle, expected, handleNameOf(expected), log::baseName(__FILE__),
                                           __LINE__, "LxXCrypt_EncodeObject");
        code != kOk)
        return code;
    if (handle->coder == nullptr || handle->coder->encode == nullptr) {
        logError("LxXCrypt_EncodeObject: no encoder for type ", static_cast<int>(expected));
        return kNotSupported;
    }
    return handle->coder->encode(handle, out, flags, armour);
}

} // namespace

// Returns nullptr for an unknown type, for a null object, or when allocation fails. In each of
// these cases the caller still owns object and must free it.
CryptoHandle* makeCryptoHandle(HandleType type, void* object) noexcept {
    const HandleCoder* coder = coderOf(type);
    if (coder == nullptr || object == nullptr) return nullptr;
    return new (std::nothrow) CryptoHandle{type, object, coder, nullptr};
}

} // namespace kora::component

// The coders catch their own exceptions; what is left to catch here is a log line that
// could not allocate.

int LxXCrypt_DecodeObject(kora::component::HandleType type, const std::uint8_t* bytes, std::size_t length,
                          int flags, kora::component::CryptoHandle** out) {
    // Each entry point runs the one-time OpenSSL set-up before calling a coder.
    kora::component::ensureOpenSslReady();
    try {
        return kora::component::decodeObject(type, bytes, length, flags, out);
    } catch (...) {
        return kora::component::kOutOfMemory;
    }
}

int LxXCrypt_EncodeObject(const kora::component::CryptoHandle* handle, kora::component::HandleType expected,
                          kora::component::OutputBuffer* out, int flags, int armour) {
    kora::component::ensureOpenSslReady();
    try {
        return kora::component::encodeObject(handle, expected, out, flags, armour);
    } catch (...) {
        return kora::component::kOutOfMemory;
    }
}

// A null handle is a no-op. The object is freed through the coder's freeObject when both exist,
// and the handle itself is deleted in every non-null case.
void LxXCrypt_FreeObject(kora::component::CryptoHandle* handle) {
    if (handle == nullptr) return;
    if (handle->object != nullptr && handle->coder != nullptr && handle->coder->freeObject != nullptr)
        handle->coder->freeObject(handle->object);
    delete handle;
}
