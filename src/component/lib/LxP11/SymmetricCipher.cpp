// Symmetric ciphers on the token: the cipher selector and the secret key's type choose
// the mechanism; the driver runs the operation across Init, Update and Final.
#include "LxP11/LxP11Codes.h"
#include "ObjectAccess.h"
#include "P11Call.h"
#include "P11Module.h"
#include "component/ComponentCodes.h"

namespace {

using kora::p11::ObjectKind;
using kora::p11::P11Object;
using kora::p11::P11Session;

// One row of the mechanism table: a key kind and a cipher selector pick a Cryptoki mechanism, and
// takesIv says whether the key's stored IV goes into the mechanism as its parameter.
struct CipherChoice {
    ObjectKind kind;
    int selector; // 0: any
    CK_MECHANISM_TYPE mechanism;
    bool takesIv;
};

// cipherFor returns the first matching row, so the row order decides ties. The des2Key and des3Key
// rows map to the same DES3 mechanisms. The single rc4Key row has selector 0, so any selector
// matches it.
constexpr CipherChoice kCiphers[] = {
    {ObjectKind::desKey, kora::p11::kCipherDesEcb, CKM_DES_ECB, false},
    {ObjectKind::desKey, kora::p11::kCipherDesCbc, CKM_DES_CBC, true},
    {ObjectKind::desKey, kora::p11::kCipherDesCbcPad, CKM_DES_CBC_PAD, true},
    {ObjectKind::des2Key, kora::p11::kCipherDes3Ecb, CKM_DES3_ECB, false},
    {ObjectKind::des2Key, kora::p11::kCipherDes3Cbc, CKM_DES3_CBC, true},
    {ObjectKind::des2Key, kora::p11::kCipherDes3CbcPad, CKM_DES3_CBC_PAD, true},
    {ObjectKind::des3Key, kora::p11::kCipherDes3Ecb, CKM_DES3_ECB, false},
    {ObjectKind::des3Key, kora::p11::kCipherDes3Cbc, CKM_DES3_CBC, true},
    {ObjectKind::des3Key, kora::p11::kCipherDes3CbcPad, CKM_DES3_CBC_PAD, true},
    {ObjectKind::aesKey, kora::p11::kCipherAesEcb, CKM_AES_ECB, false},
    {ObjectKind::aesKey, kora::p11::kCipherAesCbc, CKM_AES_CBC, true},
    {ObjectKind::aesKey, kora::p11::kCipherAesCbcPad, CKM_AES_CBC_PAD, true},
    {ObjectKind::rc4Key, 0, CKM_RC4, false},
};

// A linear scan where the first match wins. For example, rc4Key with kCipherAesCbc still yields
// CKM_RC4, because that row's selector is 0. The result is nullptr when the key kind has no row or
// no row of that kind fits the selector, such as aesKey with kCipherDesEcb.
const CipherChoice* cipherFor(ObjectKind kind, int selector) {
    for (const CipherChoice& c : kCiphers)
        if (c.kind == kind && (c.selector == 0 || c.selector == selector)) return &c;
    return nullptr;
}

// A session counts as usable only when it carries a module. The entry points test this after their
// null checks, so a session without a driver gives kNoDriverLoaded rather than kBadArgument.
bool usable(const P11Session* session) {
    return session != nullptr && session->module;
}

using InitCall = CK_RV (*)(CK_SESSION_HANDLE, CK_MECHANISM*, CK_OBJECT_HANDLE);

// Starts an encryption or decryption on the session, which must come before cipherUpdate and
// cipherFinal. It returns 0 or a code.
int cipherInit(P11Session* session, P11Object* key, int cipher, bool encrypt) noexcept {
    if (session == nullptr || key == nullptr) {
        KV_LOG_NULL_PARAMETER(session == nullptr ? "session" : "key");
        return kora::component::kBadArgument;
    }
    if (!usable(session)) return kora::p11::kNoDriverLoaded;
    const char* operation = encrypt ? "C_EncryptInit" : "C_DecryptInit";
    // A kind and selector pair with no table row is logged and reported as the driver result
    // CKR_FUNCTION_NOT_SUPPORTED for the named init call, without reaching the driver.
    const CipherChoice* choice = cipherFor(key->kind, cipher);
    if (choice == nullptr) {
        LX_LOG_ERROR("cipher %d with key kind %u", cipher, static_cast<unsigned>(key->kind));
        return KV_P11_RESULT(operation, CKR_FUNCTION_NOT_SUPPORTED);
    }
    // Any exception from the calls below, including the object search, is reported as
    // kOutOfMemory, which keeps the noexcept promise.
    try {
        const auto f = session->module->calls();
        // A handle of 0 means the key has not been looked up yet. The found handle is cached in
        // the key, so later inits skip the search. A nonzero code from findSingleObject is
        // returned unchanged.
        if (key->handle == 0) {
            CK_OBJECT_HANDLE handle = 0;
            if (const int code = kora::p11::findSingleObject(f, *session, *key, &handle); code != 0)
                return code;
            key->handle = handle;
        }
        CK_MECHANISM mechanism{choice->mechanism, nullptr, 0};
        // The IV is attached only when the mechanism takes one and the key holds a non-empty IV.
        // Otherwise the mechanism goes out with no parameter. pParameter points into the key's own
        // vector, which must stay alive for the init call.
        if (choice->takesIv && key->values && !key->values->iv.empty()) {
            mechanism.pParameter = key->values->iv.data();
            mechanism.ulParameterLen = key->values->iv.size();
        }
        // Both init functions share one signature, so a single pointer serves either direction.
        const InitCall init = encrypt ? f->C_EncryptInit : f->C_DecryptInit;
        return KV_P11_RESULT(operation, init(session->handle, &mechanism, key->handle));
    } catch (...) {
        KV_LOG_ALLOCATION_FAILURE();
        return kora::component::kOutOfMemory;
    }
}

using UpdateCall = CK_RV (*)(CK_SESSION_HANDLE, unsigned char*, unsigned long, unsigned char*,
                             unsigned long*);
using FinalCall = CK_RV (*)(CK_SESSION_HANDLE, unsigned char*, unsigned long*);

// input may be null only when inputLength is 0. A null output is not rejected and goes to the
// driver as it is. outLength carries the capacity in and the written length out.
int cipherUpdate(P11Session* session, const std::uint8_t* input, CK_ULONG inputLength, std::uint8_t* output,
                 CK_ULONG* outLength, bool encrypt) noexcept {
    if (session == nullptr || (input == nullptr && inputLength > 0) || outLength == nullptr) {
        KV_LOG_NULL_PARAMETER(session == nullptr ? "session" : "data");
        return kora::component::kBadArgument;
    }
    if (!usable(session)) return kora::p11::kNoDriverLoaded;
    const auto f = session->module->calls();
    const UpdateCall update = encrypt ? f->C_EncryptUpdate : f->C_DecryptUpdate;
    return KV_P11_RESULT(
        encrypt ? "C_EncryptUpdate" : "C_DecryptUpdate",
        update(session->handle, const_cast<std::uint8_t*>(input), inputLength, output, outLength));
}

// Ends the operation started by cipherInit on the same session. output and outLength reach the
// driver unchanged.
int cipherFinal(P11Session* session, std::uint8_t* output, CK_ULONG* outLength, bool encrypt) noexcept {
    if (session == nullptr || outLength == nullptr) {
        KV_LOG_NULL_PARAMETER(session == nullptr ? "session" : "outLength");
        return kora::component::kBadArgument;
    }
    if (!usable(session)) return kora::p11::kNoDriverLoaded;
    const auto f = session->module->calls();
    const FinalCall final = encrypt ? f->C_EncryptFinal : f->C_DecryptFinal;
    return KV_P11_RESULT(encrypt ? "C_EncryptFinal" : "C_DecryptFinal",
                         final(session->handle, output, outLength));
}

} // namespace

// Each public entry point fixes the direction. A caller runs Init once, then Update any number of
// times, then Final, all on the same session.
int LxXP11_EncryptInit(P11Session* session, P11Object* key, int cipher) noexcept {
    return cipherInit(session, key, cipher, true);
}
int LxXP11_EncryptUpdate(P11Session* session, const std::uint8_t* input, CK_ULONG inputLength,
                         std::uint8_t* output, CK_ULONG* outLength) noexcept {
    return cipherUpdate(session, input, inputLength, output, outLength, true);
}
int LxXP11_EncryptFinal(P11Session* session, std::uint8_t* output, CK_ULONG* outLength) noexcept {
    return cipherFinal(session, output, outLength, true);
}
int LxXP11_DecryptInit(P11Session* session, P11Object* key, int cipher) noexcept {
    return cipherInit(session, key, cipher, false);
}
int LxXP11_DecryptUpdate(P11Session* session, const std::uint8_t* input, CK_ULONG inputLength,
                         std::uint8_t* output, CK_ULONG* outLength) noexcept {
    return cipherUpdate(session, input, inputLength, output, outLength, false);
}
int LxXP11_DecryptFinal(P11Session* session, std::uint8_t* output, CK_ULONG* outLength) noexcept {
    return cipherFinal(session, output, outLength, false);
}
