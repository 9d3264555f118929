// Listing the token's certificates and choosing the signing or the decryption one.
#include <cstring>
#include <string>

#include <openssl/x509.h>

#include "LxXCAPI/LxXCAPI.h"
#include "LxXCrypt/CertQueries.h"
#include "component/ComponentCodes.h"
#include "LxXCrypt/CryptoHandle.h"
#include "LxXGPKICrypt/GPKISession.h"
#include "component/ComponentLog.h"

namespace {

using namespace kora;
using component::CryptoHandlePtr;
using component::HandleType;

// Filter for public (non-private) certificate objects; a given label is copied, cut to kLabelSize
// - 1 bytes, and its length is taken from the copy, while a null label adds no label condition.
p11::P11Object certificateFilter(const char* label) {
    p11::P11Object filter;
    filter.kind = p11::ObjectKind::certificate;
    filter.isPrivate = 0;
    if (label) {
        std::strncpy(filter.label, label, p11::kLabelSize - 1);
        filter.labelLength = static_cast<CK_ULONG>(std::strlen(filter.label));
    }
    return filter;
}

// What a candidate needs: its decoded form, key usage and the validity text compared.
struct Examined {
    // 0 when every step succeeded, else the code of the first step that failed; the later fields
    // mean something only when it is 0.
    int code = 0;
    std::uint32_t keyUsage = 0;
    std::string validity;
    // Owns the decoded certificate, so the winning candidate can hand it to the caller without
    // decoding it again.
    CryptoHandlePtr decoded;
};

// Decodes the object's DER value, reads its key usage, optionally rejects a certificate outside
// its validity period with kNotFound, and fills the text used to rank candidates; it returns at
// the first failing step.
Examined examine(const p11::P11Object& certificate, int flags) {
    Examined result;
    const auto& der = certificate.values ? certificate.values->value : p11::Bytes();
    component::CryptoHandle* decoded = nullptr;
    result.code = LxXCrypt_DecodeObject(HandleType::certificate, der.data(), der.size(), 0, &decoded);
    LX_LOG_NORMAL("LxXCrypt_DecodeObject %d", result.code);
    if (result.code != 0) return result;
    result.decoded.reset(decoded);
    const CryptoHandlePtr& handle = result.decoded;
    result.code = LxXCrypt_CertGetKeyUsage(handle.get(), result.keyUsage);
    LX_LOG_NORMAL("LxXCrypt_CertGetKeyUsage %d %X", result.code, result.keyUsage);
    if (result.code != 0) return result;
    if ((flags & gpki::kFlagValidateCertificate) != 0) {
        // The certificate must be valid now.
        auto* x509 = static_cast<X509*>(handle->object);
        if (X509_cmp_current_time(X509_get0_notBefore(x509)) > 0 ||
            X509_cmp_current_time(X509_get0_notAfter(x509)) < 0) {
            result.code = component::kNotFound;
            return result;
        }
    }
    // kFlagLatestEndOfValidity ranks by the end of validity, otherwise by the start;
    // chooseByKeyUsage compares the text as a string.
    result.code = (flags & gpki::kFlagLatestEndOfValidity) != 0
                      ? LxXCAPI_CertGetNotAfter(handle.get(), 0, result.validity)
                      : LxXCAPI_CertGetNotBefore(handle.get(), 0, result.validity);
    return result;
}

// The candidate with the greatest validity text wins; ties keep the first found.
int chooseByKeyUsage(p11::P11Session* session, int flags, std::uint32_t wantedUsage, bool stopAfterSigningOnly,
                     int* index, std::vector<p11::P11Object>* list, CryptoHandlePtr* chosenDecoded) {
    *index = -1;
    const int listed = LxXGPKI_ListCerts(session, flags, list);
    if (listed != 0) return listed;
    if (list->empty()) return component::kNoCertificate;
    int lastCode = 0;
    std::string best;
    for (std::size_t i = 0; i < list->size(); ++i) {
        Examined examined = examine((*list)[i], flags);
        lastCode = examined.code;
        // A candidate that fails to decode or has none of the wanted usage bits is skipped, but it
        // still sets lastCode.
        if (examined.code != 0 || (examined.keyUsage & wantedUsage) == 0) continue;
        // The strict comparison keeps the earlier of equal texts, and best starts empty, so a
        // qualifying candidate with empty text is never chosen; qualifying texts A, C, B in list
        // order give index 1.
        if (examined.validity > best) {
            best = examined.validity;
            *index = static_cast<int>(i);
            if (chosenDecoded != nullptr) *chosenDecoded = std::move(examined.decoded);
        }
        // For signing, the scan stops at the first qualifying certificate without keyEncipherment,
        // after it has been ranked; dual-use certificates before it do not end the scan.
        if (stopAfterSigningOnly && (examined.keyUsage & gpki::kKeyUsageKeyEncipherment) == 0) break;
    }
    // With no winner the result is the code of the last candidate examined, which is 0 when that
    // one decoded cleanly, so callers must also check *index.
    return *index >= 0 ? 0 : lastCode;
}

} // namespace

int LxXGPKI_ListCerts(p11::P11Session* session, int flags, std::vector<p11::P11Object>* list) {
    if (session == nullptr || list == nullptr) return component::kBadArgument;
    LxXP11_ReleaseObjectList(list);
    list->clear();
    int result = 0;
    // kFlagCert1Only tries the cert1-labelled object alone and falls back to listing every public
    // certificate when that object cannot be read.
    if ((flags & gpki::kFlagCert1Only) != 0) {
        p11::P11Object cert1 = certificateFilter(gpki::kCert1Label);
        if (LxXP11_ReadObject(session, &cert1) == 0) {
            list->push_back(std::move(cert1));
            LX_LOG_NORMAL("LxXGPKI_ListCerts %d count %d", 0, 1);
            return 0;
        }
    }
    const p11::P11Object filter = certificateFilter(nullptr);
    result = LxXP11_GetObjectList(session, &filter, list);
    LX_LOG_NORMAL("LxXGPKI_ListCerts %d count %d", result, static_cast<int>(list->size()));
    return result;
}

int LxXGPKI_GetCert(p11::P11Session* session, const char* label, int, int* index,
                    std::vector<p11::P11Object>* list) {
    if (session == nullptr || index == nullptr || list == nullptr) return component::kBadArgument;
    *index = -1;
    LxXP11_ReleaseObjectList(list);
    list->clear();
    p11::P11Object certificate = certificateFilter(label);
    const int read = LxXP11_ReadObject(session, &certificate);
    if (read != 0) return read;
    list->push_back(std::move(certificate));
    *index = 0;
    return 0;
}

int LxXGPKI_GetCertKUSign(p11::P11Session* session, int flags, int* index, std::vector<p11::P11Object>* list,
                          CryptoHandlePtr* chosenDecoded) {
    if (session == nullptr || index == nullptr || list == nullptr) return component::kBadArgument;
    if (chosenDecoded != nullptr) chosenDecoded->reset();
    // The cert1-labelled certificate wins without any key-usage check; chosenDecoded then stays
    // empty, as reset above.
    if (LxXGPKI_GetCert(session, gpki::kCert1Label, flags, index, list) == 0) return 0;
    return chooseByKeyUsage(session, flags, gpki::kKeyUsageDigitalSignature, true, index, list, chosenDecoded);
}

int LxXGPKI_GetCertKUDecrypt(p11::P11Session* session, int flags, int* index, std::vector<p11::P11Object>* list) {
    if (session == nullptr || index == nullptr || list == nullptr) return component::kBadArgument;
    return chooseByKeyUsage(session, flags, gpki::kKeyUsageDataEncipherment, false, index, list, nullptr);
}
