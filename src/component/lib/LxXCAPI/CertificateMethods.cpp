// The component's certificate methods: decode the argument, ask one reader, hand back
// its text.
#include "LxXCAPI/CertificateMethods.h"

#include <array>

#include "CapiSupport.h"
#include "LxXCAPI/LxXCAPI.h"
#include "LxXCrypt/CertQueries.h"
#include "LxXCrypt/CryptoHandle.h"

namespace kora::component::methods {
namespace {

// Decodes base64 text (armour allowed) into a handle of the type.
int decodeText(std::string_view text, HandleType type, CryptoHandlePtr& handle) {
    // An empty argument is refused with kBadArgument before decoding; otherwise
    // LxXCrypt_DecodeObject reads the base64, and its code is logged and returned.
    if (text.empty()) {
        LX_LOG_ERROR("%s empty argument", "decodeText");
        return kBadArgument;
    }
    CryptoHandle* decoded = nullptr;
    const int rc = LxXCrypt_DecodeObject(type, reinterpret_cast<const std::uint8_t*>(text.data()),
                                         text.size(), kDecodeFromBase64, &decoded);
    // handle owns whatever the decoder handed back, also on failure.
    handle.reset(decoded);
    if (rc != kOk) LX_LOG_ERROR("%s LxXCrypt_DecodeObject %d", "decodeText", rc);
    return rc;
}

// Decodes the certificate and runs read(handle, result); result reaches out only on success.
template <class Result, class Reader>
int readCertificate(const char* method, std::string_view strCert, Result& out, Reader&& read) noexcept {
    // Runs under capi::guarded, so exceptions become 5002 or 5001, and log lines name this file
    // and the caller's method. The read goes into a fresh result, and out changes only on kOk, so
    // a failed call leaves the caller's value as it was.
    return capi::guarded(log::baseName(__FILE__), __LINE__, method, [&] {
        CryptoHandlePtr cert;
        if (const int rc = decodeText(strCert, HandleType::certificate, cert); rc != kOk) return rc;
        // Result{} starts the read from an empty string or 0.
        Result result{};
        const int rc = read(cert.get(), result);
        if (rc == kOk) out = std::move(result);
        return rc;
    });
}

// The GPKI subject directory attributes that the GPKI_ methods read, each tied to its OID by
// kGpkiAttributes.
enum class GpkiAttribute { tailOfCitizenId, organizationId, cardHolderRank, certTypeOid, entityOid };

struct GpkiAttributeRow {
    GpkiAttribute attribute;
    const char* oid;
};

constexpr std::array kGpkiAttributes{
    GpkiAttributeRow{GpkiAttribute::tailOfCitizenId, kGpkiAttrTailOfCitizenId},
    GpkiAttributeRow{GpkiAttribute::organizationId, kGpkiAttrOrganizationId},
    GpkiAttributeRow{GpkiAttribute::cardHolderRank, kGpkiAttrCardHolderRank},
    GpkiAttributeRow{GpkiAttribute::certTypeOid, kGpkiAttrCertType},
    GpkiAttributeRow{GpkiAttribute::entityOid, kGpkiAttrEntityOid},
};

// Each of the five enum values has a row, so nullptr is never returned for a value of the enum.
constexpr const char* oidOf(GpkiAttribute attribute) {
    for (const auto& row : kGpkiAttributes)
        if (row.attribute == attribute) return row.oid;
    return nullptr;
}

// Reads the subject directory attribute with the attribute's OID into value.
int gpkiAttribute(const char* method, std::string_view strCert, GpkiAttribute attribute, std::string& value) {
    return readCertificate(method, strCert, value, [&](const CryptoHandle* cert, std::string& result) {
        return LxXCrypt_CertGetSubjectDirectoryAttrs(cert, oidOf(attribute), result);
    });
}

} // namespace

// The int argument is not used, as in the other methods that leave it unnamed.
int CAPICertGetSerialNumber(std::string_view strCert, int, std::string& serialNumber) {
    return readCertificate(__func__, strCert, serialNumber, LxXCAPI_CertGetSerialNumber);
}

int CAPICertGetIssuer(std::string_view strCert, int, std::string& strIssuer) {
    return readCertificate(__func__, strCert, strIssuer, LxXCAPI_CertGetIssuerName);
}

// iFlags 0 gives the whole subject text; any other value reads one attribute, chosen as in
// LxXCAPI_CertGetSubjectCNU.
int CAPICertGetSubject(std::string_view strCert, int iFlags, std::string& strSubject) {
    return readCertificate(__func__, strCert, strSubject, [&](const CryptoHandle* cert, std::string& result) {
        return iFlags == 0 ? LxXCAPI_CertGetSubjectName(cert, result)
                           : LxXCAPI_CertGetSubjectCNU(cert, iFlags, result);
    });
}

// iFlags reaches formatCertTime: 0 for UTC, anything else for local time.
int CAPICertGetNotBefore(std::string_view strCert, int iFlags, std::string& strNotBefore) {
    return readCertificate(__func__, strCert, strNotBefore,
                           [&](const CryptoHandle* cert, std::string& result) {
                               return LxXCAPI_CertGetNotBefore(cert, iFlags, result);
                           });
}

// Works as CAPICertGetNotBefore does, for the end of validity.
int CAPICertGetNotAfter(std::string_view strCert, int iFlags, std::string& strNotAfter) {
    return readCertificate(__func__, strCert, strNotAfter,
                           [&](const CryptoHandle* cert, std::string& result) {
                               return LxXCAPI_CertGetNotAfter(cert, iFlags, result);
                           });
}

int CAPICertGetVersion(std::string_view strCert, int, std::string& strVersion) {
    return readCertificate(__func__, strCert, strVersion, LxXCAPI_CertGetVersion);
}

// Base64 of the key's DER SubjectPublicKeyInfo, with RSA keys re-encoded as rsaEncryption.
int CAPICertGetPublicKey(std::string_view strCert, int, std::string& strPublicKey) {
    return readCertificate(__func__, strCert, strPublicKey, LxXCAPI_GetCertPublicKey);
}

// The GPKI_ attribute readers differ only in which row of kGpkiAttributes they read.
int GPKI_GetTailOfCitizenID(std::string_view strCert, int, std::string& rtn) {
    return gpkiAttribute(__func__, strCert, GpkiAttribute::tailOfCitizenId, rtn);
}

int GPKI_GetOrganizationID(std::string_view strCert, int, std::string& rtn) {
    return gpkiAttribute(__func__, strCert, GpkiAttribute::organizationId, rtn);
}

int GPKI_GetCardHolderRank(std::string_view strCert, int, std::string& rtn) {
    return gpkiAttribute(__func__, strCert, GpkiAttribute::cardHolderRank, rtn);
}

int GPKI_GetCertTypeOID(std::string_view strCert, int, std::string& oid) {
    return gpkiAttribute(__func__, strCert, GpkiAttribute::certTypeOid, oid);
}

int GPKI_GetEntityOID(std::string_view cert, int, std::string& oid) {
    return gpkiAttribute(__func__, cert, GpkiAttribute::entityOid, oid);
}

// The certificate-type OID is read and turned into a number by gpkiCertTypeCode; on failure
// nothing is mapped and rtn is left unchanged.
int GPKI_GetCertType(std::string_view strCert, int, int& rtn) {
    return readCertificate(__func__, strCert, rtn, [](const CryptoHandle* cert, int& result) {
        std::string typeOid;
        const int rc = LxXCrypt_CertGetSubjectDirectoryAttrs(cert, kGpkiAttrCertType, typeOid);
        if (rc == kOk) result = gpkiCertTypeCode(typeOid);
        return rc;
    });
}

int GPKI_CertGetSubjectDirectoryAttrs(std::string_view strCert, std::string_view strOID, int,
                                      std::string& rtn) {
    // An empty OID is refused before the certificate is decoded, so this check comes before any
    // check of strCert.
    if (strOID.empty()) {
        LX_LOG_ERROR("%s empty strOID", __func__);
        return kBadArgument;
    }
    return readCertificate(__func__, strCert, rtn, [&](const CryptoHandle* cert, std::string& result) {
        return LxXCrypt_CertGetSubjectDirectoryAttrs(cert, strOID, result);
    });
}

// The signature algorithm name as LxXCrypt_CertGetSignatureAlgorithm writes it.
int CryptCertGetSignatureAlgorithm(std::string_view strCert, int, std::string& strSigAlgo) {
    return readCertificate(__func__, strCert, strSigAlgo, LxXCrypt_CertGetSignatureAlgorithm);
}

// The text is decoded as a PKCS#7 signature rather than a certificate; index is passed through to
// LxXCrypt_SignatureGetAlgorithm, and strSigAlgo changes only on kOk.
int CryptSignatureGetAlgorithm(std::string_view strSignature, int, int index, std::string& strSigAlgo) {
    return capi::guarded(log::baseName(__FILE__), __LINE__, __func__, [&] {
        CryptoHandlePtr signature;
        if (const int rc = decodeText(strSignature, HandleType::pkcs7, signature); rc != kOk) return rc;
        std::string name;
        const int rc = LxXCrypt_SignatureGetAlgorithm(signature.get(), index, name);
        if (rc == kOk) strSigAlgo = std::move(name);
        return rc;
    });
}

// iFlags is passed through to LxXCrypt_CertGetExtension unchanged.
int CryptCertGetExtension(std::string_view strCert, int iFlags, std::string& strExtension) {
    return readCertificate(__func__, strCert, strExtension,
                           [&](const CryptoHandle* cert, std::string& result) {
                               return LxXCrypt_CertGetExtension(cert, iFlags, result);
                           });
}

} // namespace kora::component::methods
