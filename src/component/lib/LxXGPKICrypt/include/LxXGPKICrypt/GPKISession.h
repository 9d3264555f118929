#pragma once
// The card operation layer: each request becomes a short PKCS#11 conversation (find a
// reader, load a driver, open a session, choose a certificate, log in, find its key, use
// it, close everything). Functions return 0 or a result code.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "LxP11/LxP11Codes.h"
#include "LxP11/LxXP11.h"
#include "LxXCrypt/CryptoHandle.h"
#include "LxXCrypt/TextEncoding.h"
#include "VeltraUtil/SecretBuffer.h"

namespace kora::gpki {

// Flag bits of the card operations.
constexpr int kFlagDataIsBase64 = 0x2;
constexpr int kFlagLatestEndOfValidity = 0x4;
constexpr int kFlagValidateCertificate = 0x10;
constexpr int kFlagPinRules = 0x40;
constexpr int kFlagCert1Only = 0x80;
constexpr int kFlagNoLogin = 0x1000;

// Key usage bits as the crypto layer reads them.
constexpr std::uint32_t kKeyUsageDigitalSignature = 0x80;
constexpr std::uint32_t kKeyUsageKeyEncipherment = 0x20;
constexpr std::uint32_t kKeyUsageDataEncipherment = 0x10;

inline constexpr const char* kCert1Label = "cert1";

// One card session; default-constructed = closed.
struct GPKISession {
    p11::LibraryContext context;
    p11::P11Session session;
    std::vector<p11::P11Object> certificates;
    int chosen = -1;
    // The chosen certificate decoded and its token key bridged, made by the first
    // signature of a kept session and reused until the session closes.
    component::CryptoHandlePtr signingCertificate;
    component::CryptoHandlePtr signingKey;

    GPKISession() = default;
    GPKISession(const GPKISession&) = delete;
    GPKISession& operator=(const GPKISession&) = delete;
    ~GPKISession();

    bool hasDriver() const noexcept { return context.module != nullptr; }
    const p11::P11Object* chosenCertificate() const noexcept;
};

// Asks the user for the card's login PIN in the login dialog (dialogs/Prompts.h): 0 and
// the PIN; 5070 cancelled; 5001 no dialog can be shown; 5909 empty, or with flag 0x40
// against the PIN rules. No card is touched before the answer.
[[nodiscard]] int askPin(int flags, SecretBytes& pin);

// A token that takes its PIN on the reader's own keypad (CKF_PROTECTED_AUTHENTICATION_PATH)
// is never asked for a PIN on the computer: its login shows the reader-keypad window while
// the reader waits. Installs that window as the card layer's keypad notice (once).
void showReaderKeypadWindows();
// Whether the token a card operation with these flags would use takes its PIN on the
// reader; false when no token can be reached (the caller then asks as for any token).
[[nodiscard]] bool tokenTakesPinOnReader(int flags);

} // namespace kora::gpki

[[nodiscard]] int LxXGPKI_Init(kora::gpki::GPKISession* session, int flags);
// Logs in with the PIN (an empty PIN asks for one). failedPinCount, when given, receives
// the failed-PIN count of a refused PIN.
[[nodiscard]] int LxXGPKI_InitLogin(kora::gpki::GPKISession* session, const char* pin, int flags,
                                    long* failedPinCount);
int LxXGPKI_Final(kora::gpki::GPKISession* session, int flags);

[[nodiscard]] int LxXGPKI_ListCerts(kora::p11::P11Session* session, int flags,
                                    std::vector<kora::p11::P11Object>* list);
[[nodiscard]] int LxXGPKI_GetCert(kora::p11::P11Session* session, const char* label, int flags, int* index,
                                  std::vector<kora::p11::P11Object>* list);
// The signing certificate; chosenDecoded, when given, receives the chosen one decoded
// (none for a "cert1" found by its label).
[[nodiscard]] int LxXGPKI_GetCertKUSign(kora::p11::P11Session* session, int flags, int* index,
                                        std::vector<kora::p11::P11Object>* list,
                                        kora::component::CryptoHandlePtr* chosenDecoded = nullptr);
[[nodiscard]] int LxXGPKI_GetCertKUDecrypt(kora::p11::P11Session* session, int flags, int* index,
                                           std::vector<kora::p11::P11Object>* list);

[[nodiscard]] int LxGPKI_SignInit(kora::gpki::GPKISession* session, const char* pin, int flags);
// PKCS#7 SignedData as base64 text with the session's chosen certificate; the session
// must hold the token's login itself (else 9063).
[[nodiscard]] int LxGPKI_SignUpdate(kora::gpki::GPKISession* session, const std::uint8_t* data, std::size_t length,
                                    int flags, int hashSelector, std::string& signature);
// One-shot signatures on a temporary session. With flag 0x1000 (no login) they sign only
// on a login that `loginHolder` (the caller's kept session) holds on the same token;
// any other login of the process, another page's included, gives 9063.
[[nodiscard]] int LxGPKI_Sign(const std::uint8_t* data, std::size_t length, const char* pin, int flags,
                              int hashSelector, std::string& signature,
                              const kora::gpki::GPKISession* loginHolder = nullptr);
// Raw signature as base64 text.
[[nodiscard]] int LxGPKI_PureSign(const std::uint8_t* data, std::size_t length, const char* pin, int flags,
                                  int hashFlag, std::string& signature,
                                  const kora::gpki::GPKISession* loginHolder = nullptr);

// Decryption with the card's decryption certificate: a CMS EnvelopedData (DER), or one
// RSA PKCS#1 v1.5 block. An empty PIN asks for one.
[[nodiscard]] int LxGPKI_Decrypt(const std::uint8_t* der, std::size_t length, const char* pin, int flags,
                                 kora::SecretBytes& clear);
[[nodiscard]] int LxGPKI_RSADecrypt(const std::uint8_t* block, std::size_t length, const char* pin, int flags,
                                    kora::SecretBytes& clear);
