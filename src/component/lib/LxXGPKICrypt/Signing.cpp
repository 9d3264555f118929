// Signing with the chosen certificate's key: the key is found by the certificate's
// CKA_ID, bridged to the crypto library, and used for a PKCS#7 SignedData or a raw
// signature.
#include <cstring>

#include "LxP11/LxXP11.h"
#include "component/ComponentCodes.h"
#include "LxXCrypt/CryptoHandle.h"
#include "LxXCrypt/PureSign.h"
#include "LxXCrypt/Signing.h"
#include "LxXCrypt/TextEncoding.h"
#include "LoginHolders.h"
#include "LxXGPKICrypt/RawSigning.h"
#include "LxXGPKICrypt/GPKISession.h"
#include "component/ComponentLog.h"

namespace {

using namespace kora;
using component::CryptoHandlePtr;
using component::HandleType;

// The private key whose CKA_ID is the certificate's, bridged to a crypto-library key.
int bridgedKeyFor(p11::P11Session* session, const p11::P11Object& certificate, CryptoHandlePtr& key) {
    // The search template carries only the kind, the private flag and the certificate's CKA_ID. A
    // certificate without values leaves the id as default-constructed, so the search is not
    // narrowed to that certificate.
    p11::P11Object privateKey;
    privateKey.kind = p11::ObjectKind::privateKey;
    privateKey.isPrivate = 1;
    privateKey.values = std::make_unique<p11::ObjectValues>();
    if (certificate.values) privateKey.values->id = certificate.values->id;
    const int read = LxXP11_ReadObject(session, &privateKey);
    LX_LOG_NORMAL("LxXP11_ReadObject %d", read);
    // On a failed read no handle takes the template, so its values are freed here before the code
    // is returned.
    if (read != 0) {
        LxXP11_FreeObject(&privateKey);
        return read;
    }
    component::CryptoHandle* handle = nullptr;
    const int bridged = LxXP11Crypt_P11ToKeyHandle(session, &privateKey, 0, &handle);
    // The token object is freed right after bridging, whatever the outcome. The handle moves into
    // `key` only on success, so a failure leaves `key` as it was.
    LxXP11_FreeObject(&privateKey);
    if (bridged != 0) return bridged;
    key.reset(handle);
    return 0;
}

int decodeCertificate(const p11::P11Object& certificate, CryptoHandlePtr& decoded) {
    // A certificate without values decodes an empty DER buffer; the temporary lives as long as the
    // reference `der`.
    const auto& der = certificate.values ? certificate.values->value : p11::Bytes();
    component::CryptoHandle* handle = nullptr;
    const int code = LxXCrypt_DecodeObject(HandleType::certificate, der.data(), der.size(), 0, &handle);
    LX_LOG_NORMAL("LxXCrypt_DecodeObject %d", code);
    // `decoded` takes whatever handle the call left, also when the code is nonzero.
    decoded.reset(handle);
    return code;
}

// Signs with the session's chosen certificate; its key is found and bridged, and the
// certificate decoded, once per card session.
int internalFindMatchedKeyAndSign(gpki::GPKISession& session, const p11::P11Object& certificate, int flags,
                                  int hashSelector, const std::uint8_t* data, std::size_t length,
                                  std::string& signature) {
    // The key and the decoded certificate are cached on the session. The first signature of a kept
    // session fills them, and later ones skip the token read and the decode.
    if (!session.signingKey) {
        if (const int found = bridgedKeyFor(&session.session, certificate, session.signingKey); found != 0)
            return found;
    }
    // LxGPKI_SignInit may already have filled this from LxXGPKI_GetCertKUSign. A "cert1" found by
    // its label comes back undecoded, so it is decoded here.
    if (!session.signingCertificate) {
        if (const int code = decodeCertificate(certificate, session.signingCertificate); code != 0) return code;
    }
    component::OutputBuffer out;
    const int signedCode = LxXCrypt_SignToBase64(session.signingCertificate.get(), session.signingKey.get(), nullptr,
                                                 data, length, flags, hashSelector, &out);
    LX_LOG_NORMAL("LxXP11Crypt_XSignData %d", signedCode);
    // The base64 text is copied only on success with a buffer. `out.data` is freed on every path;
    // std::free accepts null.
    if (signedCode == 0 && out.data) signature.assign(reinterpret_cast<const char*>(out.data), out.length);
    std::free(out.data);
    return signedCode;
}

int internalFindMatchedKeyAndPureSign(p11::P11Session* session, const p11::P11Object& certificate, int hashFlag,
                                      const std::uint8_t* data, std::size_t length, std::string& signature) {
    // Unlike the SignedData path, the key is bridged on each call into a local handle that is
    // released on return, not cached on the session.
    CryptoHandlePtr key;
    if (const int found = bridgedKeyFor(session, certificate, key); found != 0) return found;
    component::Bytes raw;
    const int signedCode = LxXCrypt_PureSign(key.get(), data, length, hashFlag, raw);
    LX_LOG_NORMAL("LxXP11Crypt_XPureSign %d", signedCode);
    // The raw signature bytes become line-wrapped base64 text, and only when the sign call
    // returned 0.
    if (signedCode == 0) signature = component::base64EncodeLines(raw);
    return signedCode;
}

} // namespace

int LxGPKI_SignInit(gpki::GPKISession* session, const char* pin, int flags) {
    LX_LOG_NORMAL("-----Begin-----");
    if (session == nullptr) return component::kBadArgument;
    int result = LxXGPKI_Init(session, flags);
    if (result == 0) {
        // Chooses the signing certificate among those listed and may also fill
        // `signingCertificate` with it decoded, sparing the later decode.
        result = LxXGPKI_GetCertKUSign(&session->session, flags, &session->chosen, &session->certificates,
                                       &session->signingCertificate);
        // A zero result that still chose nothing is turned into kNoCertificate, so callers may
        // dereference the chosen certificate after success.
        if (result == 0 && session->chosenCertificate() == nullptr) result = component::kNoCertificate;
    }
    // Logs in only after a successful init and with flag 0x1000 clear. With flags 0x1004, for
    // example, no login is attempted, and loginForSigning must then find one that `loginHolder`
    // holds.
    if (result == 0 && (flags & gpki::kFlagNoLogin) == 0) result = LxXGPKI_InitLogin(session, pin, flags, nullptr);
    LX_LOG_NORMAL("-----End-----");
    return result;
}

namespace {

// A signature needs a login its caller holds: the session's own, or with flag 0x1000 the
// one `loginHolder` (the caller's kept session) holds on the same token. The token's
// login belongs to the whole process, so without this check one page would sign on
// another page's login.
int loginForSigning(const gpki::GPKISession& session, int flags, const gpki::GPKISession* loginHolder) {
    // The session's own login is checked first. The holder is consulted only when flag 0x1000 is
    // set; without it a login held elsewhere gives kUserNotLoggedIn.
    if (gpki::holdsLogin(&session)) return 0;
    if ((flags & gpki::kFlagNoLogin) != 0 && gpki::holdsLoginFor(loginHolder, &session)) return 0;
    LX_LOG_WARNING("no login of this caller on the token: nothing is signed");
    return p11::kUserNotLoggedIn;
}

int signWithChosenCertificate(gpki::GPKISession* session, const std::uint8_t* data, std::size_t length, int flags,
                              int hashSelector, std::string& signature) {
    const p11::P11Object* certificate = session->chosenCertificate();
    // The driver is checked before the certificate, so a session without a driver reports
    // kNoDriverLoaded even when nothing is chosen.
    if (!session->hasDriver()) return p11::kNoDriverLoaded;
    if (certificate == nullptr) return component::kNoCertificate;
    const int result =
        internalFindMatchedKeyAndSign(*session, *certificate, flags, hashSelector, data, length, signature);
    LX_LOG_NORMAL("LxGPKI_SignUpdate %d", result);
    return result;
}

} // namespace

int LxGPKI_SignUpdate(gpki::GPKISession* session, const std::uint8_t* data, std::size_t length, int flags,
                      int hashSelector, std::string& signature) {
    if (session == nullptr || data == nullptr || length == 0) return component::kBadArgument;
    if (!session->hasDriver()) return p11::kNoDriverLoaded;
    if (session->chosenCertificate() == nullptr) return component::kNoCertificate;
    // Flags are passed as 0, so this path requires the session's own login; the holder fallback
    // never applies.
    if (const int login = loginForSigning(*session, 0, nullptr); login != 0) return login;
    return signWithChosenCertificate(session, data, length, flags, hashSelector, signature);
}

int LxGPKI_Sign(const std::uint8_t* data, std::size_t length, const char* pin, int flags, int hashSelector,
                std::string& signature, const gpki::GPKISession* loginHolder) {
    LX_LOG_NORMAL("-----Begin-----");
    if (data == nullptr || length == 0) return component::kBadArgument;
    gpki::GPKISession session; // closed on every path
    int result = LxGPKI_SignInit(&session, pin, flags);
    // Each step runs only when the previous one returned 0. LxXGPKI_Final then runs whatever the
    // result, so the temporary session is closed even after a failed init or login.
    if (result == 0) result = loginForSigning(session, flags, loginHolder);
    if (result == 0) result = signWithChosenCertificate(&session, data, length, flags, hashSelector, signature);
    LxXGPKI_Final(&session, flags);
    LX_LOG_NORMAL("-----End-----");
    return result;
}

int LxGPKI_PureSign(const std::uint8_t* data, std::size_t length, const char* pin, int flags, int hashFlag,
                    std::string& signature, const gpki::GPKISession* loginHolder) {
    if (data == nullptr || length == 0) return component::kBadArgument;
    gpki::GPKISession session;
    int result = LxGPKI_SignInit(&session, pin, flags);
    if (result == 0) result = loginForSigning(session, flags, loginHolder);
    // Dereferencing is sound here: LxGPKI_SignInit returned nonzero whenever no certificate was
    // chosen.
    if (result == 0)
        result = internalFindMatchedKeyAndPureSign(&session.session, *session.chosenCertificate(), hashFlag, data,
                                                   length, signature);
    LxXGPKI_Final(&session, flags);
    return result;
}

int LxGPKI_RawSignOnSession(gpki::GPKISession* session, int flags, const gpki::GPKISession* loginHolder,
                            const std::uint8_t* data, std::size_t length, int hashSelector,
                            component::Bytes& signature) {
    // Null data is accepted only with length 0, so an empty message can be signed here, unlike the
    // one-shot calls, which refuse length 0.
    if (session == nullptr || (data == nullptr && length > 0)) return component::kBadArgument;
    if (!session->hasDriver()) return p11::kNoDriverLoaded;
    const p11::P11Object* certificate = session->chosenCertificate();
    if (certificate == nullptr) return component::kNoCertificate;
    if (const int login = loginForSigning(*session, flags, loginHolder); login != 0) return login;
    // Shares the session's cached key with LxGPKI_SignUpdate, so a kept session bridges its key
    // once for both kinds of signature.
    if (!session->signingKey) {
        if (const int found = bridgedKeyFor(&session->session, *certificate, session->signingKey); found != 0)
            return found;
    }
    // Only the low four bits choose the digest. A selector of 0x14 becomes 4, which the XML
    // algorithm table pairs with SHA-256. kPureSignHashData has the data hashed before signing.
    const int signedCode = LxXCrypt_PureSign(session->signingKey.get(), data, length,
                                             (hashSelector & 0xF) | component::kPureSignHashData, signature);
    LX_LOG_NORMAL("LxXP11Crypt_XPureSign %d", signedCode);
    return signedCode;
}
