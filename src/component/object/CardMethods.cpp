// Methods that need the card (listing, signing, decryption, XML signatures, PIN, card
// detection, re-plug). The card layer is not part of this build yet: each answers 5004 in
// lastError (and in its status result, where it has one) and leaves other results unset.
#include "KoraLxGPKICrypt.h"
#include "LxXCrypt/ComponentCodes.h"

namespace kora::component {
namespace {

template <class Status>
void setStatus(Status* status) {
    if (status) *status = kNotSupported;
}

} // namespace

HRESULT CKoraLxGPKICrypt::GPKI_EnumCerts(LONG, VARIANT*) { return cardMethodNotAvailable(__func__); }
HRESULT CKoraLxGPKICrypt::GPKI_EnumCertsToString(LONG, BSTR*) { return cardMethodNotAvailable(__func__); }
HRESULT CKoraLxGPKICrypt::GPKI_Decrypt(BSTR, LONG, LONG, BSTR*) { return cardMethodNotAvailable(__func__); }
HRESULT CKoraLxGPKICrypt::GPKI_DecryptEx(BSTR, BSTR, LONG, LONG, BSTR*) { return cardMethodNotAvailable(__func__); }
HRESULT CKoraLxGPKICrypt::GPKI_Decrypt2File(BSTR, BSTR, LONG, LONG, LONG* iRTN) {
    setStatus(iRTN);
    return cardMethodNotAvailable(__func__);
}
HRESULT CKoraLxGPKICrypt::GPKI_RSADecrypt(BSTR, BSTR, LONG, BSTR*) { return cardMethodNotAvailable(__func__); }
HRESULT CKoraLxGPKICrypt::GPKI_XMLSignTemplate(BSTR, BSTR, BSTR, LONG, BSTR*) {
    return cardMethodNotAvailable(__func__);
}
HRESULT CKoraLxGPKICrypt::GPKI_XMLSignTemplateFile(BSTR, BSTR, BSTR, LONG, BSTR*) {
    return cardMethodNotAvailable(__func__);
}
HRESULT CKoraLxGPKICrypt::GPKI_XMLCalcTemplateDigest(BSTR, BSTR, BSTR*) { return cardMethodNotAvailable(__func__); }
HRESULT CKoraLxGPKICrypt::GPKI_XMLCalcTemplateFileDigest(BSTR, BSTR, BSTR*) {
    return cardMethodNotAvailable(__func__);
}
HRESULT CKoraLxGPKICrypt::GPKI_XMLSignTemplateDigest(BSTR, BSTR, BSTR, LONG, BSTR*) {
    return cardMethodNotAvailable(__func__);
}
HRESULT CKoraLxGPKICrypt::GPKI_XMLSignTemplateFileUpdate(BSTR, BSTR, LONG, BSTR*) {
    return cardMethodNotAvailable(__func__);
}
HRESULT CKoraLxGPKICrypt::GPKI_XMLSignTemplateDigestUpdate(BSTR, BSTR, LONG, BSTR*) {
    return cardMethodNotAvailable(__func__);
}
HRESULT CKoraLxGPKICrypt::GPKI_XMLSignTemplateUpdate(BSTR, BSTR, LONG, BSTR*) {
    return cardMethodNotAvailable(__func__);
}
HRESULT CKoraLxGPKICrypt::GPKI_XMLSignTemplateFile2File(BSTR, BSTR, BSTR, BSTR, LONG, INT* rtn) {
    setStatus(rtn);
    return cardMethodNotAvailable(__func__);
}
HRESULT CKoraLxGPKICrypt::GPKI_XMLSignTemplateDigest2File(BSTR, BSTR, BSTR, BSTR, LONG, INT* rtn) {
    setStatus(rtn);
    return cardMethodNotAvailable(__func__);
}
HRESULT CKoraLxGPKICrypt::GPKI_SignInit(BSTR, LONG, LONG* rtn) {
    setStatus(rtn);
    return cardMethodNotAvailable(__func__);
}
HRESULT CKoraLxGPKICrypt::GPKI_SignDataInit(BSTR, LONG, LONG* rtn) {
    setStatus(rtn);
    return cardMethodNotAvailable(__func__);
}
HRESULT CKoraLxGPKICrypt::GPKI_SignInitLogin(BSTR, LONG, LONG* ret) {
    setStatus(ret);
    return cardMethodNotAvailable(__func__);
}
HRESULT CKoraLxGPKICrypt::GPKI_SignFinal(LONG, LONG* rtn) {
    setStatus(rtn);
    return cardMethodNotAvailable(__func__);
}
HRESULT CKoraLxGPKICrypt::GPKI_SignDataFinal(LONG, LONG* rtn) {
    setStatus(rtn);
    return cardMethodNotAvailable(__func__);
}
HRESULT CKoraLxGPKICrypt::GPKI_SignData(BSTR, BSTR, BSTR, LONG, BSTR*) { return cardMethodNotAvailable(__func__); }
HRESULT CKoraLxGPKICrypt::GPKI_SignDataUpdate(BSTR, BSTR, LONG, LONG, BSTR*) {
    return cardMethodNotAvailable(__func__);
}
HRESULT CKoraLxGPKICrypt::GPKI_PureSign(BSTR, BSTR, BSTR, LONG, LONG, BSTR*) {
    return cardMethodNotAvailable(__func__);
}
HRESULT CKoraLxGPKICrypt::GPKI_GetSerialNumber(BSTR*) { return cardMethodNotAvailable(__func__); }
HRESULT CKoraLxGPKICrypt::GPKI_GetSlotCount(LONG*) { return cardMethodNotAvailable(__func__); }
HRESULT CKoraLxGPKICrypt::GPKI_VerifyPIN(BSTR, LONG, LONG* ret) {
    setStatus(ret);
    return cardMethodNotAvailable(__func__);
}
HRESULT CKoraLxGPKICrypt::GPKI_ChangePIN(BSTR, BSTR, LONG, LONG* rtn) {
    setStatus(rtn);
    return cardMethodNotAvailable(__func__);
}
HRESULT CKoraLxGPKICrypt::GPKI_DetectCard(LONG, LONG*) { return cardMethodNotAvailable(__func__); }
HRESULT CKoraLxGPKICrypt::GPKI_GetCachedCert(BSTR*) { return cardMethodNotAvailable(__func__); }
HRESULT CKoraLxGPKICrypt::DetectReplug(INT, INT, INT* rtn) {
    setStatus(rtn);
    return cardMethodNotAvailable(__func__);
}

HRESULT CKoraLxGPKICrypt::GPKI_GetErrorPINCount(LONG* FailCount) {
    if (FailCount) *FailCount = errorPINCount_;
    lastError_ = kOk;
    return com::S_OK;
}

} // namespace kora::component
