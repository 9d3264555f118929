// The token's key operations: signature primitive and public-key encryption, decryption
// and recovery, and ECDH.
#include <cstring>
#include <iterator>

#include "LxP11/LxP11Codes.h"
#include "ObjectAccess.h"
#include "P11Call.h"
#include "P11Module.h"
#include "component/ComponentCodes.h"

namespace {

using kora::p11::Calls;
using kora::p11::ObjectKind;
using kora::p11::P11Object;
using kora::p11::P11Session;

// Null checks shared by the three operations; whichever buffer pointer is missing is logged as
// "data". ECDH passes its secret pointer as both the output and the length. A session without a
// module has no driver to call.
int checkArguments(const P11Session* session, const P11Object* key, const void* input, const void* output,
                   const void* outLength) {
    if (session == nullptr || key == nullptr || input == nullptr || output == nullptr ||
        outLength == nullptr) {
        KV_LOG_NULL_PARAMETER(session == nullptr ? "session" : key == nullptr ? "key" : "data");
        return kora::component::kBadArgument;
    }
    if (!session->module) return kora::p11::kNoDriverLoaded;
    return 0;
}

// The key's handle and values, looked up when not known yet.
int resolveKey(const Calls& f, const P11Session& session, P11Object& key) {
    // Nothing is read when the record already has both a handle and values. Otherwise a zero
    // handle is first found by searching with the record. The values are then read into the
    // record, which also sets its handle. A known handle without values is read directly.
    if (key.handle != 0 && key.values) return 0;
    CK_OBJECT_HANDLE handle = key.handle;
    if (handle == 0)
        if (const int code = kora::p11::findSingleObject(f, session, key, &handle); code != 0) return code;
    return kora::p11::readObjectValues(f, session, handle, &key);
}

// An EC key always uses raw ECDSA, whatever the padding. An RSA key uses raw X.509 for
// kPaddingNone and PKCS #1 v1.5 for every other value. resolveKey has set key.values before this
// is called.
CK_MECHANISM_TYPE mechanismOf(const P11Object& key, int padding) {
    if (key.values->keyType == CKK_EC) return CKM_ECDSA;
    return padding == kora::p11::kPaddingNone ? CKM_RSA_X_509 : CKM_RSA_PKCS;
}

using InitCall = CK_RV (*)(CK_SESSION_HANDLE, CK_MECHANISM*, CK_OBJECT_HANDLE);
using RunCall = CK_RV (*)(CK_SESSION_HANDLE, unsigned char*, unsigned long, unsigned char*, unsigned long*);

// One init/run pair. A buffer that is too small still ends the operation (the driver
// keeps it active otherwise): the result goes into a scratch buffer that is wiped, and
// the caller learns the length it needs.
int runOperation(const Calls& f, const P11Session& session, P11Object& key, int padding, InitCall init,
                 const char* initName, RunCall run, const char* runName, const std::uint8_t* input,
                 CK_ULONG inputLength, std::uint8_t* output, CK_ULONG* outLength) {
    if (const int code = resolveKey(f, session, key); code != 0) return code;
    CK_MECHANISM mechanism{mechanismOf(key, padding), nullptr, 0};
    if (const CK_RV rv = init(session.handle, &mechanism, key.handle); rv != CKR_OK)
        return KV_P11_RESULT(initName, rv);
    // Cryptoki takes the input through a non-const pointer even though it only reads it.
    auto* in = const_cast<std::uint8_t*>(input);
    // The capacity is saved first because run replaces *outLength with the length the driver needs
    // or wrote.
    const CK_ULONG capacity = *outLength;
    CK_RV rv = run(session.handle, in, inputLength, output, outLength);
    // Example: with room for 128 bytes and a 2048-bit RSA key, the driver answers
    // CKR_BUFFER_TOO_SMALL and sets *outLength to 256. The second call fills a 256-byte scratch
    // buffer, which ends the operation. The caller still gets the too-small code, with 256 in
    // *outLength; the second call's own result is not used.
    if (rv == CKR_BUFFER_TOO_SMALL && *outLength > capacity) {
        kora::SecretBytes scratch(*outLength);
        CK_ULONG scratchLength = *outLength;
        run(session.handle, in, inputLength, scratch.data(), &scratchLength);
    }
    return KV_P11_RESULT(runName, rv);
}

// The session object C_DeriveKey made, destroyed when the derivation ends, whichever way
// it ends (the driver's mutex is still held: it goes before the Calls it was made with).
struct DerivedObject {
    // The derived object is destroyed only through this one instance, which is why copying is
    // deleted.
    DerivedObject(const Calls& calls, CK_SESSION_HANDLE sessionHandle, CK_OBJECT_HANDLE object)
        : f(calls), session(sessionHandle), handle(object) {}
    DerivedObject(const DerivedObject&) = delete;
    DerivedObject& operator=(const DerivedObject&) = delete;
    ~DerivedObject() {
        // A failed destroy is only logged and does not change the derivation's result.
        if (const CK_RV rv = f->C_DestroyObject(session, handle); rv != CKR_OK)
            LX_LOG_ERROR("C_DestroyObject %lX", rv);
    }

    // A reference to the caller's Calls, which must outlive this object. In LxXP11_ECDHComputeKey
    // it is declared after that Calls, so it is destroyed first.
    const Calls& f;
    const CK_SESSION_HANDLE session;
    const CK_OBJECT_HANDLE handle;
};

} // namespace

int LxXP11_Encrypt(P11Session* session, P11Object* key, const std::uint8_t* input, CK_ULONG inputLength,
                   std::uint8_t* output, CK_ULONG* outLength, int padding) noexcept {
    if (const int code = checkArguments(session, key, input, output, outLength); code != 0) return code;
    try {
        // A private key runs its primitive through C_Sign with the raw or PKCS #1 mechanism, and a
        // public key uses C_Encrypt. Every other record kind is unsupported.
        const bool usePrivate = key->kind == ObjectKind::privateKey;
        if (!usePrivate && key->kind != ObjectKind::publicKey)
            return KV_P11_RESULT("LxXP11_Encrypt", CKR_FUNCTION_NOT_SUPPORTED);
        // These Calls hold the driver's mutex for resolving the key and for the whole init/run
        // pair.
        const auto f = session->module->calls();
        if (usePrivate)
            return runOperation(f, *session, *key, padding, f->C_SignInit, "C_SignInit", f->C_Sign, "C_Sign",
                                input, inputLength, output, outLength);
        return runOperation(f, *session, *key, padding, f->C_EncryptInit, "C_EncryptInit", f->C_Encrypt,
                            "C_Encrypt", input, inputLength, output, outLength);
    } catch (...) {
        KV_LOG_ALLOCATION_FAILURE();
        return kora::component::kOutOfMemory;
    }
}

int LxXP11_Decrypt(P11Session* session, P11Object* key, const std::uint8_t* input, CK_ULONG inputLength,
                   std::uint8_t* output, CK_ULONG* outLength, int padding) noexcept {
    if (const int code = checkArguments(session, key, input, output, outLength); code != 0) return code;
    try {
        // Mirrors encryption: a private key decrypts with C_Decrypt, while a public key recovers
        // data made by the private primitive through C_VerifyRecover.
        const bool usePrivate = key->kind == ObjectKind::privateKey;
        if (!usePrivate && key->kind != ObjectKind::publicKey)
            return KV_P11_RESULT("LxXP11_Decrypt", CKR_FUNCTION_NOT_SUPPORTED);
        const auto f = session->module->calls();
        if (usePrivate)
            return runOperation(f, *session, *key, padding, f->C_DecryptInit, "C_DecryptInit", f->C_Decrypt,
                                "C_Decrypt", input, inputLength, output, outLength);
        return runOperation(f, *session, *key, padding, f->C_VerifyRecoverInit, "C_VerifyRecoverInit",
                            f->C_VerifyRecover, "C_VerifyRecover", input, inputLength, output, outLength);
    } catch (...) {
        KV_LOG_ALLOCATION_FAILURE();
        return kora::component::kOutOfMemory;
    }
}

int LxXP11_ECDHComputeKey(P11Session* session, P11Object* key, const std::uint8_t* peerPoint,
                          CK_ULONG peerPointLength, CK_ULONG keyLength, kora::SecretBytes* secret) noexcept {
    if (const int code = checkArguments(session, key, peerPoint, secret, secret); code != 0) return code;
    // Only a private key can derive. A public key, or any other kind, is an inconsistent key type.
    if (key->kind != ObjectKind::privateKey)
        return KV_P11_RESULT("LxXP11_ECDHComputeKey", CKR_KEY_TYPE_INCONSISTENT);
    try {
        const auto f = session->module->calls();
        if (const int code = resolveKey(f, *session, *key); code != 0) return code;
        // There is no key derivation function and no shared data, so the raw shared value is
        // taken, and the peer point goes to the driver exactly as given.
        CK_ECDH1_DERIVE_PARAMS params{CKD_NULL, 0, nullptr, peerPointLength,
                                      const_cast<std::uint8_t*>(peerPoint)};
        CK_MECHANISM mechanism{CKM_ECDH1_DERIVE, &params, sizeof params};
        CK_OBJECT_CLASS secretClass = CKO_SECRET_KEY;
        CK_KEY_TYPE secretType = CKK_GENERIC_SECRET;
        // A keyLength of zero asks for 32 bytes.
        CK_ULONG length = keyLength == 0 ? 32 : keyLength;
        // The secret is made as a session object that is not sensitive and is extractable, so that
        // its CKA_VALUE can be read back below.
        CK_BBOOL no = CK_FALSE;
        CK_BBOOL yes = CK_TRUE;
        CK_ATTRIBUTE derived[] = {{CKA_CLASS, &secretClass, sizeof secretClass},
                                  {CKA_KEY_TYPE, &secretType, sizeof secretType},
                                  {CKA_VALUE_LEN, &length, sizeof length},
                                  {CKA_TOKEN, &no, sizeof no},
                                  {CKA_SENSITIVE, &no, sizeof no},
                                  {CKA_EXTRACTABLE, &yes, sizeof yes}};
        CK_OBJECT_HANDLE made = CK_INVALID_HANDLE;
        if (const CK_RV rv =
                f->C_DeriveKey(session->handle, &mechanism, key->handle, derived, std::size(derived), &made);
            rv != CKR_OK)
            return KV_P11_RESULT("C_DeriveKey", rv);
        // The guard is made right after a successful derive, so every return below, including a
        // failed read, destroys the object.
        const DerivedObject secretObject(f, session->handle, made);
        kora::SecretBytes value(length);
        CK_ATTRIBUTE read{CKA_VALUE, value.data(), value.size()};
        if (const CK_RV rv = f->C_GetAttributeValue(session->handle, secretObject.handle, &read, 1);
            rv != CKR_OK)
            return KV_P11_RESULT("C_GetAttributeValue", rv);
        // On success the driver reports the length it actually wrote, and that length replaces the
        // one requested.
        value.resize(read.ulValueLen);
        *secret = std::move(value);
        return 0;
    } catch (...) {
        KV_LOG_ALLOCATION_FAILURE();
        return kora::component::kOutOfMemory;
    }
}
