// The methods that do their work in the object itself: last error, code page, reader
// slot, driver choice, XML reference folders, version, page-address check, file reading;
// and the requesting page the adapter names.
#include <string>

#include "KoraLxGPKICrypt.h"
#include "LxP11/DriverList.h"
#include "component/ComponentCodes.h"
#include "LxXCrypt/TextEncoding.h"
#include "VeltraUtil/DomainListSetting.h"
#include "kv/BuildSettings.h"
#include "component/ComponentLog.h"
#include "component/PageAddressCheck.h"
#include "component/XmlReferenceDirs.h"
#include "com/Bstr.h"
#include "dialogs/Requester.h"

namespace kora::component {

HRESULT CKoraLxGPKICrypt::get_lastError(LONG* rtn) {
    if (rtn) *rtn = lastError_;
    return com::S_OK;
}

HRESULT CKoraLxGPKICrypt::SetCodePage(INT codePage) {
    codePage_ = codePage;
    return com::S_OK;
}

void CKoraLxGPKICrypt::setRequestOrigin(BSTR origin) {
    requestOrigin_ = dialogs::requesterLabel(com::bstrToUtf8(origin).value_or(""));
    LX_LOG_NORMAL("requesting page '%s'", requestOrigin_.c_str());
}

HRESULT CKoraLxGPKICrypt::GPKI_SetReaderSlot(LONG, LONG slot, LONG* rtn) {
    p11::setReaderSlotIndex(slot);
    lastError_ = kOk;
    if (rtn) *rtn = kOk;
    return com::S_OK;
}

HRESULT CKoraLxGPKICrypt::GPKI_SetPKCS11Driver(BSTR bPath, LONG* rtn) {
    const auto finish = [&](int code) {
        lastError_ = code;
        if (rtn) *rtn = code;
        return com::S_OK;
    };
    if (bPath == nullptr) return finish(kBadArgument);
    std::string name;
    if (com::SysStringLen(bPath) > 0) {
        const auto converted = textArgument(bPath);
        if (!converted) return finish(kBadArgument);
        name = *converted;
        // Only a bare file name: the driver folder and the library search do the rest.
        if (name.find_first_of("/\\") != std::string::npos) return finish(kBadArgument);
        if (const int checked = LxXP11_CheckLibrary(name.c_str()); checked != 0) return finish(checked);
    }
    p11::setDriverName(name);
    return finish(kOk);
}

HRESULT CKoraLxGPKICrypt::SetXMLReferenceDirs(BSTR bstrMultiRefDir) {
    const auto list = textArgument(bstrMultiRefDir, kCodePageUtf8);
    if (!list || list->empty()) {
        lastError_ = kBadArgument;
        return com::S_OK;
    }
    xmlRefDirs_ = parseXmlReferenceDirs(*list);
    lastError_ = kOk;
    return com::S_OK;
}

HRESULT CKoraLxGPKICrypt::GetVersion(LONG, BSTR* ver) {
    if (ver) *ver = textResult(KV_COMPONENT_VERSION);
    lastError_ = kOk;
    return com::S_OK;
}

HRESULT CKoraLxGPKICrypt::VerifyURL(BSTR OutURL, INT, INT* ret) {
    int code = kOk;
    if (!urlVerified_) {
        // Without an address there is no hosting page to fall back on here.
        const auto address = textArgument(OutURL);
        const std::string allowed = readDomainListSetting(kComponentDomainsFile, KV_COMPONENT_ALLOWED_DOMAINS);
        code = address ? checkPageAddress(*address, allowed) : kUrlNotAllowed;
        if (code == kOk) urlVerified_ = true;
    }
    lastError_ = code;
    if (ret) *ret = code;
    return com::S_OK;
}

HRESULT CKoraLxGPKICrypt::GPKI_ReadFile(BSTR, LONG, BSTR*) {
    lastError_ = kNotSupported;
    return com::S_OK;
}

} // namespace kora::component
