// The card methods: certificate listing, signing (one-shot, on a kept session, raw), PIN
// check and change, token information and card detection.
#include <string>
#include <vector>

#include "KoraLxGPKICrypt.h"
#include "LxP11/LxP11Codes.h"
#include "LxSCUtil/CardChecks.h"
#include "LxXCAPI/CertificateMethods.h"
#include "LxXCrypt/CertQueries.h"
#include "component/ComponentCodes.h"
#include "LxXCrypt/CryptoHandle.h"
#include "LxXCrypt/TextEncoding.h"
#include "VeltraUtil/HeapText.h"
#include "com/Bstr.h"
#include "com/SafeArray.h"
#include "component/CardMutex.h"
#include "component/ComponentLog.h"
#include "dialogs/Prompts.h"

namespace kora::component {
namespace {

// signingData decodes the data as base64 whenever iFlags has either of these bits set.
constexpr int kDataBase64Flags = gpki::kFlagDataIsBase64 | gpki::kFlagNoLogin;
constexpr int kSignDataDigest = 4; // one-shot signatures use SHA-256
// The card type GPKI_DetectCard reports when a card answers but no signing certificate could be
// classified.
constexpr int kDetectedCardWithoutCertificate = 1;

// pinArgument and signingPin end every PIN buffer with a zero before this pointer is passed on as
// a C string.
const char* pinText(const SecretBytes& pin) { return reinterpret_cast<const char*>(pin.data()); }

std::string pemOf(const p11::P11Object& certificate) {
    // A certificate object without values yields the armour of an empty DER.
    const auto& der = certificate.values ? certificate.values->value : p11::Bytes();
    return pemArmour(der, "CERTIFICATE");
}

template <class Status>
void setIf(Status* status, int code) {
    if (status) *status = code;
}

} // namespace

// Converts sData in the code page named by signcodepage. Empty or unconvertible text gives
// nullopt. Without the base64 flags the text is returned as is; with them the raw decoded bytes
// are returned, and an empty decode gives nullopt.
std::optional<std::string> CKoraLxGPKICrypt::signingData(BSTR sData, BSTR signcodepage, LONG iFlags) const {
    const auto pageName = textArgument(signcodepage);
    const int page = codePageFromName(pageName ? pageName->c_str() : nullptr);
    auto text = textArgument(sData, page);
    if (!text || text->empty()) return std::nullopt;
    if ((iFlags & kDataBase64Flags) == 0) return text;
    Bytes decoded;
    const int code = base64DecodeArmoured(*text, "", decoded);
    // The text is wiped before the decode result is checked, so it is cleared on failure too.
    secureWipe(text->data(), text->size());
    if (code != kOk || decoded.empty()) return std::nullopt;
    std::string bytes(decoded.begin(), decoded.end());
    secureWipe(decoded.data(), decoded.size());
    return bytes;
}

// Takes the PIN from the first source that applies: the given text, then the reader's keypad
// (nothing is read here), then the signing PIN dialog. A dialog failure code is returned with out
// possibly partial and without its zero.
int CKoraLxGPKICrypt::pinArgument(BSTR pin, SecretBytes& out, LONG flags) const {
    out.clear();
    if (auto text = textArgument(pin); text && !text->empty()) {
        out.assign(text->begin(), text->end());
        secureWipe(text->data(), text->size());
    } else if (gpki::tokenTakesPinOnReader(static_cast<int>(flags))) {
        // The reader's keypad takes the PIN when the card logs in: no signing keypad.
        LX_LOG_NORMAL("the token takes its PIN on the reader's keypad: no PIN window");
    } else if (const int dialog = dialogs::askSigningPin(out); dialog != kOk) {
        LX_LOG_NORMAL("LxXKeypadPasswordDlg rtn = %d", dialog);
        return dialog;
    }
    // Every success path ends the buffer with a zero so pinText can read it as a C string. On the
    // keypad path the buffer is just that zero, an empty PIN.
    out.push_back(0);
    return kOk;
}

int CKoraLxGPKICrypt::signingPin(BSTR pin, LONG flags, SecretBytes& out) const {
    // Without a login of its own (flag 0x1000) a signature needs no PIN: none is asked.
    if ((flags & gpki::kFlagNoLogin) != 0 && com::SysStringLen(pin) == 0) {
        // A single zero byte, read through pinText as an empty C string.
        out.assign(1, 0);
        return kOk;
    }
    return pinArgument(pin, out, flags);
}

// Opens its own session, lists the certificates, optionally filters them by key usage and appends
// each kept one as PEM. A failed Init or listing is returned as the result.
int CKoraLxGPKICrypt::listCertificates(LONG iFlags, std::vector<std::string>& pems) {
    gpki::GPKISession session;
    int result = LxXGPKI_Init(&session, iFlags);
    std::vector<p11::P11Object> certificates;
    if (result == kOk) result = LxXGPKI_ListCerts(&session.session, iFlags, &certificates);
    for (const auto& certificate : certificates) {
        // This check only stops the loop when Init or ListCerts failed, since a failed decode
        // below is reset to kOk.
        if (result != kOk) break;
        if (iFlags != 0) {
            // With a filter, only certificates whose key usage has all its bits.
            const auto& der = certificate.values ? certificate.values->value : p11::Bytes();
            CryptoHandle* decoded = nullptr;
            result = LxXCrypt_DecodeObject(HandleType::certificate, der.data(), der.size(), 0, &decoded);
            // owner frees the decoded handle when the iteration ends, including on continue.
            const CryptoHandlePtr owner(decoded);
            std::uint32_t usage = 0;
            if (result == kOk) result = LxXCrypt_CertGetKeyUsage(decoded, usage);
            if (result != kOk) {
                result = kOk; // a certificate that does not decode is left out
                continue;
            }
            // Every flag bit must be present in the usage. For example, with iFlags 0xC0 a usage
            // of 0xE0 gives 0xC0 and is kept, while a usage of 0x80 gives 0x80 and is skipped.
            if ((usage & static_cast<std::uint32_t>(iFlags)) != static_cast<std::uint32_t>(iFlags & 0xFFFF)) continue;
        }
        pems.push_back(pemOf(certificate));
    }
    // The list is released and the session finalised on every path, failed or not.
    LxXP11_ReleaseObjectList(&certificates);
    LxXGPKI_Final(&session, iFlags);
    return result;
}

// The card mutex is held for the whole listing. Each PEM is converted with codePage_ into the
// string array, and a failure to build the array becomes kGeneralFailure. A null certs still runs
// the listing and sets lastError_.
HRESULT CKoraLxGPKICrypt::GPKI_EnumCerts(LONG iFlags, VARIANT* certs) {
    CardMutex mutex(kCardMutexName);
    std::vector<std::string> pems;
    lastError_ = listCertificates(iFlags, pems);
    if (lastError_ != kOk || certs == nullptr) return com::S_OK;
    std::vector<std::u16string> texts;
    for (const auto& pem : pems) texts.push_back(bytesToString(codePage_, pem));
    if (com::FAILED(com::makeStringArray(texts, certs))) lastError_ = kGeneralFailure;
    return com::S_OK;
}

HRESULT CKoraLxGPKICrypt::GPKI_EnumCertsToString(LONG iFlags, BSTR* certs) {
    CardMutex mutex(kCardMutexName);
    std::vector<std::string> pems;
    lastError_ = listCertificates(iFlags, pems);
    if (lastError_ != kOk) return com::S_OK;
    // The PEMs are concatenated in listing order. An empty list gives empty text, and certs is
    // untouched on failure.
    std::string joined;
    for (const auto& pem : pems) joined += pem;
    if (certs) *certs = textResult(joined);
    return com::S_OK;
}

HRESULT CKoraLxGPKICrypt::GPKI_SignInit(BSTR sOptPIN, LONG lFlags, LONG* rtn) {
    CardMutex mutex(kCardMutexName);
    SecretBytes pin;
    int result = signingPin(sOptPIN, lFlags, pin);
    if (result == kOk) {
        // Any earlier kept session is finalised first, so a second SignInit starts on a closed
        // session. When the PIN step fails, the old session is left as it was.
        LxXGPKI_Final(&signSession_, lFlags);
        result = LxGPKI_SignInit(&signSession_, pinText(pin), lFlags);
    }
    lastError_ = result;
    setIf(rtn, result);
    return com::S_OK;
}

HRESULT CKoraLxGPKICrypt::GPKI_SignDataInit(BSTR sOptPIN, LONG lFlags, LONG* rtn) {
    // Same behaviour as GPKI_SignInit, under another name.
    return GPKI_SignInit(sOptPIN, lFlags, rtn);
}

HRESULT CKoraLxGPKICrypt::GPKI_SignInitLogin(BSTR sOptPIN, LONG lFlags, LONG* ret) {
    // Its own mutex first (as ever), then the card's, as every card method: always in
    // this order, so the two never wait for each other the other way round.
    CardMutex loginMutex(kLoginMutexName);
    CardMutex mutex(kCardMutexName);
    SecretBytes pin;
    // pinArgument is used rather than signingPin, so the no-login shortcut does not apply. The
    // login runs on signSession_ as it stands, without the finalise GPKI_SignInit does first.
    int result = pinArgument(sOptPIN, pin, lFlags);
    if (result == kOk) result = LxXGPKI_InitLogin(&signSession_, pinText(pin), lFlags, nullptr);
    lastError_ = result;
    setIf(ret, result);
    return com::S_OK;
}

HRESULT CKoraLxGPKICrypt::GPKI_SignFinal(LONG lFlags, LONG* rtn) {
    CardMutex mutex(kCardMutexName); // logs out and closes on the card
    // Ends the session kept by GPKI_SignInit or GPKI_SignInitLogin, and its code is the one
    // reported.
    const int result = LxXGPKI_Final(&signSession_, lFlags);
    lastError_ = result;
    setIf(rtn, result);
    return com::S_OK;
}

HRESULT CKoraLxGPKICrypt::GPKI_SignDataFinal(LONG lFlags, LONG* rtn) { return GPKI_SignFinal(lFlags, rtn); }

template <class Signer>
HRESULT CKoraLxGPKICrypt::signData(BSTR sData, BSTR signcodepage, LONG iFlags, BSTR* signature, Signer sign) {
    // Shared tail of the data-signing methods. Bad data gives kBadArgument without calling the
    // signer. The data is wiped after signing whatever the outcome, and the signature is written
    // only on success.
    auto data = signingData(sData, signcodepage, iFlags);
    if (!data) {
        lastError_ = kBadArgument;
        return com::S_OK;
    }
    std::string answer;
    lastError_ = sign(reinterpret_cast<const std::uint8_t*>(data->data()), data->size(), answer);
    secureWipe(data->data(), data->size());
    if (lastError_ == kOk && signature) *signature = textResult(answer);
    return com::S_OK;
}

HRESULT CKoraLxGPKICrypt::GPKI_SignData(BSTR sOptPIN, BSTR sData, BSTR signcodepage, LONG iFlags,
                                        BSTR* poutSignature) {
    CardMutex mutex(kCardMutexName);
    SecretBytes pin;
    // A PIN failure returns before the data is converted, leaving the PIN step's code in
    // lastError_.
    if ((lastError_ = signingPin(sOptPIN, iFlags, pin)) != kOk) return com::S_OK;
    return signData(sData, signcodepage, iFlags, poutSignature,
                    [&](const std::uint8_t* data, std::size_t length, std::string& signature) {
                        // The digest is fixed to kSignDataDigest here, whereas GPKI_PureSign
                        // passes the caller's iHashFlag.
                        return LxGPKI_Sign(data, length, pinText(pin), iFlags, kSignDataDigest, signature,
                                           &signSession_);
                    });
}

HRESULT CKoraLxGPKICrypt::GPKI_SignDataUpdate(BSTR sData, BSTR signcodepage, LONG iFlags, LONG iHashFlag,
                                              BSTR* poutSignature) {
    CardMutex mutex(kCardMutexName);
    return signData(sData, signcodepage, iFlags, poutSignature,
                    [&](const std::uint8_t* data, std::size_t length, std::string& signature) {
                        // No PIN is taken: this signs on the session left by GPKI_SignInit or
                        // GPKI_SignInitLogin.
                        return LxGPKI_SignUpdate(&signSession_, data, length, iFlags, iHashFlag, signature);
                    });
}

HRESULT CKoraLxGPKICrypt::GPKI_PureSign(BSTR sOptPIN, BSTR sData, BSTR signcodepage, LONG iFlags, LONG iHashFlag,
                                        BSTR* poutSignature) {
    CardMutex mutex(kCardMutexName);
    SecretBytes pin;
    if ((lastError_ = signingPin(sOptPIN, iFlags, pin)) != kOk) return com::S_OK;
    return signData(sData, signcodepage, iFlags, poutSignature,
                    [&](const std::uint8_t* data, std::size_t length, std::string& signature) {
                        return LxGPKI_PureSign(data, length, pinText(pin), iFlags, iHashFlag, signature,
                                               &signSession_);
                    });
}

HRESULT CKoraLxGPKICrypt::GPKI_VerifyPIN(BSTR bPIN, LONG iFlags, LONG* ret) {
    CardMutex mutex(kCardMutexName);
    SecretBytes pin;
    int result = pinArgument(bPIN, pin, iFlags);
    if (result == kOk) {
        // The PIN is checked on a session of its own, so the kept signSession_ is left untouched.
        gpki::GPKISession session;
        result = LxXGPKI_Init(&session, iFlags);
        long failures = 0;
        if (result == kOk) {
            result = LxXGPKI_InitLogin(&session, pinText(pin), iFlags, &failures);
            // Updated whenever a login is tried, success or not; if Init fails, the previous count
            // stays.
            errorPINCount_ = static_cast<LONG>(failures);
        }
        LxXGPKI_Final(&session, iFlags);
    }
    lastError_ = result;
    setIf(ret, result);
    return com::S_OK;
}

HRESULT CKoraLxGPKICrypt::GPKI_GetErrorPINCount(LONG* FailCount) {
    // Reports the count from the last GPKI_VerifyPIN that reached the login step.
    if (FailCount) *FailCount = errorPINCount_;
    lastError_ = kOk;
    return com::S_OK;
}

HRESULT CKoraLxGPKICrypt::GPKI_ChangePIN(BSTR OldPIN, BSTR NewPIN, LONG iFlags, LONG* rtn) {
    CardMutex mutex(kCardMutexName);
    SecretBytes oldPin;
    SecretBytes newPin;
    int result = kOk;
    if (auto given = textArgument(OldPIN); given && !given->empty()) {
        oldPin.assign(given->begin(), given->end());
        secureWipe(given->data(), given->size());
        auto text = textArgument(NewPIN);
        // With an old PIN given, an empty or unconvertible new PIN is kBadArgument and no dialog
        // is shown.
        if (!text || text->empty()) result = kBadArgument;
        else newPin.assign(text->begin(), text->end());
        if (text) secureWipe(text->data(), text->size());
    } else {
        // Without the old PIN the user gives both in the change-PIN dialog.
        result = dialogs::askChangePin(oldPin, newPin);
        LX_LOG_NORMAL("LxXChangePasswordDlg rtn = %d", result);
    }
    // The zero lets pinText read oldPin as a C string, and the length passed below is the size
    // minus one. newPin gets no zero and is passed with its own size.
    oldPin.push_back(0);
    if (result == kOk) {
        gpki::GPKISession session;
        result = LxXGPKI_Init(&session, iFlags);
        if (result == kOk)
            result = LxXP11_ChangePin(&session.session, pinText(oldPin), static_cast<CK_ULONG>(oldPin.size() - 1),
                                      reinterpret_cast<const char*>(newPin.data()), static_cast<CK_ULONG>(newPin.size()));
        LxXGPKI_Final(&session, iFlags);
    }
    lastError_ = result;
    setIf(rtn, result);
    return com::S_OK;
}

HRESULT CKoraLxGPKICrypt::GPKI_GetSerialNumber(BSTR* SerialNumber) {
    CardMutex mutex(kCardMutexName);
    gpki::GPKISession session;
    int result = LxXGPKI_Init(&session, 0);
    CK_TOKEN_INFO info{};
    // Token information is copied into the local info, so the session can be finalised before the
    // serial is read from it.
    if (result == kOk) result = LxXP11_GetTokenInfo(&session.context, &info);
    LxXGPKI_Final(&session, 0);
    std::string serial;
    if (result == kOk) {
        serial.assign(reinterpret_cast<const char*>(info.serialNumber), sizeof info.serialNumber);
        // Trailing padding is cut: NUL, space and 0xFF bytes. For example, "A12345" followed by
        // ten spaces in the 16-byte field gives "A12345".
        while (!serial.empty() && (serial.back() == '\0' || serial.back() == ' ' ||
                                   static_cast<unsigned char>(serial.back()) == 0xFF))
            serial.pop_back();
    }
    // SerialNumber is written even on failure, then with empty text.
    if (SerialNumber) *SerialNumber = textResult(serial, kCodePageBig5);
    lastError_ = result;
    return com::S_OK;
}

HRESULT CKoraLxGPKICrypt::GPKI_GetSlotCount(LONG* SlotCount) {
    CardMutex mutex(kCardMutexName);
    gpki::GPKISession session;
    const int result = LxXGPKI_Init(&session, 0);
    // SlotCount is written only when the session opened.
    if (result == kOk && SlotCount) *SlotCount = static_cast<LONG>(session.context.slotCount);
    LxXGPKI_Final(&session, 0);
    lastError_ = result;
    return com::S_OK;
}

HRESULT CKoraLxGPKICrypt::GPKI_DetectCard(LONG iFlags, LONG* iCardType) {
    CardMutex mutex(kCardMutexName);
    int result = kGeneralFailure;
    {
        gpki::GPKISession session;
        // Each step runs only if the one before succeeded, and the session's scope ends before the
        // probe below.
        if (LxXGPKI_Init(&session, iFlags) == kOk &&
            LxXGPKI_GetCertKUSign(&session.session, iFlags, &session.chosen, &session.certificates) == kOk &&
            session.chosenCertificate() != nullptr) {
            int type = 0;
            result = methods::GPKI_GetCertType(pemOf(*session.chosenCertificate()), 0, type);
            if (result == kOk && iCardType) *iCardType = type;
        }
    }
    if (result != kOk) {
        // No certificate to classify: a reader holding a card that answers the
        // application selection still counts as a card.
        result = scard::probeCardPresence() == kOk ? kOk : p11::kTokenNotPresent;
        if (result == kOk && iCardType) *iCardType = kDetectedCardWithoutCertificate;
    }
    lastError_ = result;
    return com::S_OK;
}

HRESULT CKoraLxGPKICrypt::GPKI_GetCachedCert(BSTR* cert) {
    // Reads only the kept session, without the card mutex. The driver is checked before the chosen
    // certificate.
    int result = kOk;
    if (!signSession_.hasDriver()) result = p11::kNoDriverLoaded;
    else if (signSession_.chosenCertificate() == nullptr) result = kNoCertificate;
    if (result == kOk && cert) *cert = textResult(pemOf(*signSession_.chosenCertificate()), kCodePageUtf8);
    lastError_ = result;
    return com::S_OK;
}

} // namespace kora::component
