// Card methods that this build does not carry yet (XML signatures, re-plug):
// each answers 5004 in lastError (and in its status result, where it has one) and leaves
// other results unset.
#include "KoraLxGPKICrypt.h"
#include "component/ComponentCodes.h"

namespace kora::component {
namespace {

template <class Status>
void setStatus(Status* status) {
    if (status) *status = kNotSupported;
}

} // namespace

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
HRESULT CKoraLxGPKICrypt::DetectReplug(INT, INT, INT* rtn) {
    setStatus(rtn);
    return cardMethodNotAvailable(__func__);
}


} // namespace kora::component
