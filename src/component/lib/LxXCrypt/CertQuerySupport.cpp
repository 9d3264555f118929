// Handle check, object names and dotted text shared by the certificate queries.
#include "CertQuerySupport.h"

#include <algorithm>

#include "LxXCrypt/CertQueries.h"

namespace kora::component {

// cert is only set on success; a failed handle check returns checkCryptoHandle's code unchanged.
// Registering the component identifiers here means every query that goes through this function can
// name them.
int certificateOf(const CryptoHandle* hCert, const char* operation, const X509*& cert) {
    const int rc = checkCryptoHandle(hCert, HandleType::certificate, "hCert", log::baseName(__FILE__),
                                     __LINE__, operation);
    if (rc != kOk) return rc;
    registerComponentObjects();
    cert = static_cast<const X509*>(hCert->object);
    return kOk;
}

// Empty text returns null without calling OpenSSL. The flag 0 lets OBJ_txt2obj accept short and
// long names as well as dotted text.
Asn1ObjectPtr objectFromName(std::string_view name) {
    if (name.empty()) return nullptr;
    const std::string text(name);
    Asn1ObjectPtr object(OBJ_txt2obj(text.c_str(), 0));
    return object;
}

std::string dottedText(const ASN1_OBJECT* object) {
    char text[128];
    // The final 1 forces numeric output. OBJ_obj2txt reports the full length even when the buffer
    // was too small, so the copy is cut to 127 characters.
    const int length = OBJ_obj2txt(text, sizeof text, object, 1);
    if (length <= 0) return {};
    return std::string(text, std::min<std::size_t>(static_cast<std::size_t>(length), sizeof text - 1));
}

std::string shortNameOrDotted(const ASN1_OBJECT* object) {
    const int nid = OBJ_obj2nid(object);
    if (const char* shortName = nid == NID_undef ? nullptr : OBJ_nid2sn(nid)) return shortName;
    return dottedText(object);
}

} // namespace kora::component
