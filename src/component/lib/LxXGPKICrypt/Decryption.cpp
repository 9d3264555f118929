// Decryption with the card: a temporary session, the decryption certificate, a login,
// the certificate's key on the token.
#include "LxP11/LxXP11.h"
#include "component/ComponentCodes.h"
#include "LxXCrypt/CryptoHandle.h"
#include "LxXCrypt/Decryption.h"
#include "LxXGPKICrypt/GPKISession.h"
#include "component/ComponentLog.h"

namespace {

using namespace kora;

// The clear result is cut to at most this many bytes; the card gets a buffer 512 bytes larger, so
// an output of 245 bytes is kept whole.
constexpr std::size_t kMaxRsaClearBytes = 257;
// Only this bit of flags reaches LxXCrypt_Decrypt.
constexpr int kDetachedFlag = 0x4000;

// Opens the session, chooses the decryption certificate and logs in.
int openForDecryption(gpki::GPKISession& session, const char* pin, int flags) {
    int result = LxXGPKI_Init(&session, flags);
    if (result == 0)
        result = LxXGPKI_GetCertKUDecrypt(&session.session, flags, &session.chosen, &session.certificates);
    // LxXGPKI_GetCertKUDecrypt can return 0 without choosing a certificate, so a missing choice
    // becomes kNoCertificate here.
    if (result == 0 && session.chosenCertificate() == nullptr) result = component::kNoCertificate;
    // Logging in comes last, only after a decryption certificate was found; no failed-PIN count is
    // wanted.
    if (result == 0) result = LxXGPKI_InitLogin(&session, pin, flags, nullptr);
    return result;
}

// The private key object that belongs to the chosen certificate, values read.
int readPrivateKey(gpki::GPKISession& session, p11::P11Object& key) {
    const p11::P11Object* certificate = session.chosenCertificate();
    key.kind = p11::ObjectKind::privateKey;
    key.isPrivate = 1;
    key.values = std::make_unique<p11::ObjectValues>();
    // The key is looked up by the certificate's id value, so it matches the key stored beside that
    // certificate; when the certificate has no values, the id stays as newly made.
    if (certificate && certificate->values) key.values->id = certificate->values->id;
    const int read = LxXP11_ReadObject(&session.session, &key);
    LX_LOG_NORMAL("LxXP11_ReadObject %d", read);
    return read;
}

} // namespace

int LxGPKI_Decrypt(const std::uint8_t* der, std::size_t length, const char* pin, int flags, SecretBytes& clear) {
    if (der == nullptr || length == 0) return component::kBadArgument;
    gpki::GPKISession session;
    int result = openForDecryption(session, pin, flags);
    p11::P11Object key;
    if (result == 0) result = readPrivateKey(session, key);
    component::CryptoHandle* bridged = nullptr;
    // The token key becomes a key handle whose private operations run on the card, for the
    // EVP-based decryption below.
    if (result == 0) result = LxXP11Crypt_P11ToKeyHandle(&session.session, &key, 0, &bridged);
    const component::CryptoHandlePtr keyHandle(bridged);
    component::CryptoHandle* decoded = nullptr;
    if (result == 0) {
        const auto& certificateDer = session.chosenCertificate()->values->value;
        // Passing the decoded decryption certificate limits LxXCrypt_Decrypt to that certificate's
        // recipient info and makes it check that the key belongs to it.
        result = LxXCrypt_DecodeObject(component::HandleType::certificate, certificateDer.data(),
                                       certificateDer.size(), 0, &decoded);
    }
    const component::CryptoHandlePtr certificate(decoded);
    if (result == 0)
        result = LxXCrypt_Decrypt(certificate.get(), keyHandle.get(), der, length, flags & kDetachedFlag, nullptr, 0,
                                  clear);
    // Runs on every path, success or not: it releases the key object, then LxXGPKI_Final closes
    // the session and the driver.
    LxXP11_FreeObject(&key);
    LxXGPKI_Final(&session, flags);
    return result;
}

int LxGPKI_RSADecrypt(const std::uint8_t* block, std::size_t length, const char* pin, int flags,
                      SecretBytes& clear) {
    if (block == nullptr || length == 0) return component::kBadArgument;
    gpki::GPKISession session;
    int result = openForDecryption(session, pin, flags);
    p11::P11Object key;
    if (result == 0) result = readPrivateKey(session, key);
    if (result == 0) {
        SecretBytes out(kMaxRsaClearBytes + 512);
        CK_ULONG outLength = static_cast<CK_ULONG>(out.size());
        // A PKCS#1 decryption on the card itself, without a key handle; clear is replaced only
        // when it succeeds.
        result = LxXP11_Decrypt(&session.session, &key, block, static_cast<CK_ULONG>(length), out.data(), &outLength,
                                p11::kPaddingPkcs1);
        if (result == 0) {
            out.resize(std::min<std::size_t>(outLength, kMaxRsaClearBytes));
            clear = std::move(out);
        }
    }
    LxXP11_FreeObject(&key);
    LxXGPKI_Final(&session, flags);
    return result;
}
