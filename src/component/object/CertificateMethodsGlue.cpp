// The certificate queries: arguments in the object's code page, the answer back in it.
#include "KoraLxGPKICrypt.h"
#include "LxXCAPI/CertificateMethods.h"
#include "component/ComponentCodes.h"

namespace kora::component {

// A missing certificate, one that does not convert, or one that converts to no bytes is refused
// with kBadArgument before the query runs. Otherwise the query's own code always lands in
// lastError.
HRESULT CKoraLxGPKICrypt::certificateTextMethod(CertificateTextQuery query, BSTR strCert, LONG iFlags,
                                                BSTR* result) {
    const auto certificate = textArgument(strCert);
    if (!certificate || certificate->empty()) {
        lastError_ = kBadArgument;
        return com::S_OK;
    }
    // On any code other than kOk the answer is dropped and *result is left as the caller had it,
    // not set to an empty string.
    std::string answer;
    lastError_ = query(*certificate, iFlags, answer);
    // A null result pointer still records the code, so a caller can ask only for lastError.
    if (lastError_ == kOk && result) *result = textResult(answer);
    return com::S_OK;
}

// Each wrapper below only picks the query. The two taking INT flags (CAPICertGetSubject,
// CryptCertGetExtension) widen them to LONG at this call.
HRESULT CKoraLxGPKICrypt::CAPICertGetSerialNumber(BSTR strCert, LONG iFlags, BSTR* SerialNumber) {
    return certificateTextMethod(methods::CAPICertGetSerialNumber, strCert, iFlags, SerialNumber);
}
HRESULT CKoraLxGPKICrypt::CAPICertGetIssuer(BSTR strCert, LONG iFlags, BSTR* strIssuer) {
    return certificateTextMethod(methods::CAPICertGetIssuer, strCert, iFlags, strIssuer);
}
HRESULT CKoraLxGPKICrypt::CAPICertGetSubject(BSTR strCert, INT iFlags, BSTR* strSubject) {
    return certificateTextMethod(methods::CAPICertGetSubject, strCert, iFlags, strSubject);
}
HRESULT CKoraLxGPKICrypt::GPKI_GetTailOfCitizenID(BSTR strCert, LONG iFlags, BSTR* rtn) {
    return certificateTextMethod(methods::GPKI_GetTailOfCitizenID, strCert, iFlags, rtn);
}
HRESULT CKoraLxGPKICrypt::GPKI_GetOrganizationID(BSTR strCert, LONG iFlags, BSTR* rtn) {
    return certificateTextMethod(methods::GPKI_GetOrganizationID, strCert, iFlags, rtn);
}
HRESULT CKoraLxGPKICrypt::GPKI_GetCardHolderRank(BSTR strCert, LONG iFlags, BSTR* rtn) {
    return certificateTextMethod(methods::GPKI_GetCardHolderRank, strCert, iFlags, rtn);
}
HRESULT CKoraLxGPKICrypt::GPKI_GetCertTypeOID(BSTR strCert, LONG iFlags, BSTR* oid) {
    return certificateTextMethod(methods::GPKI_GetCertTypeOID, strCert, iFlags, oid);
}
HRESULT CKoraLxGPKICrypt::GPKI_GetEntityOID(BSTR cert, LONG iFlags, BSTR* oid) {
    return certificateTextMethod(methods::GPKI_GetEntityOID, cert, iFlags, oid);
}
HRESULT CKoraLxGPKICrypt::CAPICertGetPublicKey(BSTR strCert, LONG iFlags, BSTR* strPublicKey) {
    return certificateTextMethod(methods::CAPICertGetPublicKey, strCert, iFlags, strPublicKey);
}
HRESULT CKoraLxGPKICrypt::CAPICertGetNotBefore(BSTR strCert, LONG iFlags, BSTR* strNotBefore) {
    return certificateTextMethod(methods::CAPICertGetNotBefore, strCert, iFlags, strNotBefore);
}
HRESULT CKoraLxGPKICrypt::CAPICertGetNotAfter(BSTR strCert, LONG iFlags, BSTR* strNotAfter) {
    return certificateTextMethod(methods::CAPICertGetNotAfter, strCert, iFlags, strNotAfter);
}
HRESULT CKoraLxGPKICrypt::CAPICertGetVersion(BSTR strCert, LONG iFlags, BSTR* strVersion) {
    return certificateTextMethod(methods::CAPICertGetVersion, strCert, iFlags, strVersion);
}
HRESULT CKoraLxGPKICrypt::CryptCertGetSignatureAlgorithm(BSTR strCert, LONG iFlags, BSTR* strSigAlgo) {
    return certificateTextMethod(methods::CryptCertGetSignatureAlgorithm, strCert, iFlags, strSigAlgo);
}
HRESULT CKoraLxGPKICrypt::CryptCertGetExtension(BSTR strCert, INT iFlags, BSTR* strExtension) {
    return certificateTextMethod(methods::CryptCertGetExtension, strCert, iFlags, strExtension);
}

// Same shape as certificateTextMethod, but the answer is an integer. type starts at 0 and reaches
// *rtn only when the query returns kOk.
HRESULT CKoraLxGPKICrypt::GPKI_GetCertType(BSTR strCert, LONG iFlags, LONG* rtn) {
    const auto certificate = textArgument(strCert);
    if (!certificate || certificate->empty()) {
        lastError_ = kBadArgument;
        return com::S_OK;
    }
    int type = 0;
    lastError_ = methods::GPKI_GetCertType(*certificate, iFlags, type);
    if (lastError_ == kOk && rtn) *rtn = type;
    return com::S_OK;
}

// Both the certificate and the OID must convert and be non-empty. Either one failing gives
// kBadArgument, and the query is not called.
HRESULT CKoraLxGPKICrypt::GPKI_CertGetSubjectDirectoryAttrs(BSTR strCert, BSTR strOID, LONG iFlags, BSTR* rtn) {
    const auto certificate = textArgument(strCert);
    const auto oid = textArgument(strOID);
    if (!certificate || certificate->empty() || !oid || oid->empty()) {
        lastError_ = kBadArgument;
        return com::S_OK;
    }
    std::string answer;
    lastError_ = methods::GPKI_CertGetSubjectDirectoryAttrs(*certificate, *oid, iFlags, answer);
    if (lastError_ == kOk && rtn) *rtn = textResult(answer);
    return com::S_OK;
}

// Only the signature text is checked here. index and iFlags go to the query exactly as given.
HRESULT CKoraLxGPKICrypt::CryptSignatureGetAlgorithm(BSTR strSignature, LONG iFlags, LONG index, BSTR* strSigAlgo) {
    const auto signature = textArgument(strSignature);
    if (!signature || signature->empty()) {
        lastError_ = kBadArgument;
        return com::S_OK;
    }
    std::string answer;
    lastError_ = methods::CryptSignatureGetAlgorithm(*signature, iFlags, index, answer);
    if (lastError_ == kOk && strSigAlgo) *strSigAlgo = textResult(answer);
    return com::S_OK;
}

} // namespace kora::component
