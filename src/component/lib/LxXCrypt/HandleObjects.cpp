// Creating, encoding and releasing handles: the entry points that pick the type's coder.
#include <new>

#include "Coders.h"
#include "LxXCrypt/ComponentCodes.h"
#include "LxXCrypt/CryptoHandle.h"
#include "LxXCrypt/OpenSslSupport.h"
#include "VeltraUtil/Log.h"

namespace kora::component {

CryptoHandle* makeCryptoHandle(HandleType type, void* object) noexcept {
    const HandleCoder* coder = coderOf(type);
    if (coder == nullptr || object == nullptr) return nullptr;
    return new (std::nothrow) CryptoHandle{type, object, coder, nullptr};
}

} // namespace kora::component

using namespace kora::component;

int LxXCrypt_DecodeObject(HandleType type, const std::uint8_t* bytes, std::size_t length, int flags,
                          CryptoHandle** out) {
    ensureOpenSslReady();
    const HandleCoder* coder = coderOf(type);
    if (coder == nullptr || coder->decode == nullptr) {
        logError("LxXCrypt_DecodeObject: no decoder for type ", static_cast<int>(type));
        return kNotSupported;
    }
    return coder->decode(bytes, length, flags, out);
}

int LxXCrypt_EncodeObject(const CryptoHandle* handle, HandleType expected, OutputBuffer* out, int flags,
                          int armour) {
    ensureOpenSslReady();
    if (const int code = checkCryptoHandle(handle, expected, handleNameOf(expected),
                                           kora::log::baseName(__FILE__), __LINE__, "LxXCrypt_EncodeObject");
        code != kOk)
        return code;
    if (handle->coder == nullptr || handle->coder->encode == nullptr) {
        logError("LxXCrypt_EncodeObject: no encoder for type ", static_cast<int>(expected));
        return kNotSupported;
    }
    return handle->coder->encode(handle, out, flags, armour);
}

void LxXCrypt_FreeObject(CryptoHandle* handle) {
    if (handle == nullptr) return;
    if (handle->object != nullptr && handle->coder != nullptr && handle->coder->freeObject != nullptr)
        handle->coder->freeObject(handle->object);
    delete handle;
}
