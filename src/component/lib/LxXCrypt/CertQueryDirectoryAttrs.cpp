// The subject directory attributes (2.5.29.9) of GPKI certificates: a SEQUENCE OF
// Attribute, each a type and a SET of values, of which the first value is answered.
#include <openssl/asn1.h>

#include "CertQuerySupport.h"
#include "LxXCrypt/CertQueries.h"
#include "LxXCrypt/OpenSslSupport.h"

using namespace kora::component;

namespace {

// Absent lets the caller move on to the next subject directory attributes extension; malformed
// ends the whole search.
enum class Search { found, absent, malformed };

// Looks for the attribute in one extension value. On found, value holds the answer.
Search findAttribute(const ASN1_OCTET_STRING* extensionValue, const ASN1_OBJECT* type, std::string& value) {
    const unsigned char* p = ASN1_STRING_get0_data(extensionValue);
    const long total = ASN1_STRING_length(extensionValue);
    const unsigned char* const end = p + total;
    long contentLength = 0;
    int tag = 0;
    int tagClass = 0;
    // The value must be one universal SEQUENCE whose content fills it exactly: with a 12-byte
    // value and a 2-byte header, contentLength must be 10, so any trailing bytes count as
    // malformed.
    const int header = ASN1_get_object(&p, &contentLength, &tag, &tagClass, total);
    if ((header & 0x80) != 0 || tag != V_ASN1_SEQUENCE || tagClass != V_ASN1_UNIVERSAL ||
        contentLength != end - p)
        return Search::malformed;
    while (p < end) {
        // Each decode advances p past one Attribute, bounded by end - p; a decode failure anywhere
        // makes the whole value malformed.
        X509AttributePtr attribute(d2i_X509_ATTRIBUTE(nullptr, &p, end - p));
        if (!attribute) return Search::malformed;
        if (OBJ_cmp(X509_ATTRIBUTE_get0_object(attribute.get()), type) != 0) continue;
        // A matching attribute with an empty value set ends the search as absent; later attributes
        // of the same type in this value are not looked at.
        if (X509_ATTRIBUTE_count(attribute.get()) < 1) return Search::absent;
        const ASN1_TYPE* first = X509_ATTRIBUTE_get0_type(attribute.get(), 0);
        switch (first->type) {
        case V_ASN1_OBJECT:
            value = dottedText(first->value.object);
            break;
        case V_ASN1_UTF8STRING:
        case V_ASN1_PRINTABLESTRING:
            value = bytesOf(first->value.asn1_string);
            break;
        // Any other value type is answered with the bytes of the whole extension value, not of the
        // attribute.
        default:
            value = bytesOf(extensionValue);
            break;
        }
        return Search::found;
    }
    return Search::absent;
}

} // namespace

int LxXCrypt_CertGetSubjectDirectoryAttrs(const CryptoHandle* hCert, std::string_view oid,
                                          std::string& value) {
    return guardedQuery(__func__, [&] {
        const X509* cert = nullptr;
        if (const int rc = certificateOf(hCert, __func__, cert); rc != kOk) return rc;
        const Asn1ObjectPtr type = objectFromName(oid);
        if (!type) return KV_OPENSSL_FAILURE(__func__, "OBJ_txt2obj", kBadArgument);

        // Every subject directory attributes extension is searched in order; a malformed one gives
        // 5045 even when a later extension would hold the attribute.
        for (int i = X509_get_ext_by_NID(cert, NID_subject_directory_attributes, -1); i >= 0;
             i = X509_get_ext_by_NID(cert, NID_subject_directory_attributes, i)) {
            std::string found;
            switch (findAttribute(X509_EXTENSION_get_data(X509_get_ext(cert, i)), type.get(), found)) {
            case Search::found:
                value = std::move(found);
                return kOk;
            case Search::malformed:
                return KV_OPENSSL_FAILURE(__func__, "d2i_X509_ATTRIBUTE", kBadEncoding);
            case Search::absent:
                break;
            }
        }
        LX_LOG_ERROR("%s attribute %s not found", __func__, dottedText(type.get()).c_str());
        return kNotFound;
    });
}
