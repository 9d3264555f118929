// X.500 text of issuer and subject names, and single subject attributes.
#include <algorithm>
#include <array>

#include <openssl/objects.h>

#include "CapiSupport.h"
#include "LxXCAPI/LxXCAPI.h"
#include "VeltraUtil/OpenSslOwners.h"
#include "LxXCrypt/OpenSslSupport.h"
#include "LxXCrypt/TextEncoding.h"

using namespace kora;
using namespace kora::component;

namespace {

// One attribute type and the keyword that stands for it in the name text.
struct Keyword {
    int nid;
    const char* text;
};

// Types missing here are written as "OID." followed by the dotted number, as keywordOf shows.
constexpr std::array kKeywords{
    Keyword{NID_countryName, "C"},
    Keyword{NID_organizationName, "O"},
    Keyword{NID_organizationalUnitName, "OU"},
    Keyword{NID_commonName, "CN"},
    Keyword{NID_pkcs9_emailAddress, "E"},
    Keyword{NID_serialNumber, "SERIALNUMBER"},
};

struct SubjectSelector {
    int bit;
    int nid;
};

// The rows are searched in this order, so when flags set several bits the first row wins: the
// common name and email bits together read the common name.
constexpr std::array kSubjectSelectors{
    SubjectSelector{capi::kSubjectCommonName, NID_commonName},
    SubjectSelector{capi::kSubjectEmail, NID_pkcs9_emailAddress},
    SubjectSelector{capi::kSubjectOrganization, NID_organizationName},
    SubjectSelector{capi::kSubjectOrganizationalUnit, NID_organizationalUnitName},
    SubjectSelector{capi::kSubjectCountry, NID_countryName},
    SubjectSelector{capi::kSubjectSerialNumber, NID_serialNumber},
};

// OBJ_obj2txt with no_name 1 gives the numeric form, and its result is the full length even when
// the buffer cut it off, hence the clamp to 127 characters.
std::string keywordOf(const ASN1_OBJECT* type) {
    const int nid = OBJ_obj2nid(type);
    for (const auto& keyword : kKeywords)
        if (keyword.nid == nid) return keyword.text;
    char dotted[128];
    const int length = OBJ_obj2txt(dotted, sizeof dotted, type, 1);
    return "OID." + std::string(dotted, length > 0 ? std::min<std::size_t>(length, sizeof dotted - 1) : 0);
}

// Narrow string types, taken as bytes of the system code page (UTF-8 here).
bool isNarrowStringType(int type) {
    switch (type) {
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_T61STRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_NUMERICSTRING:
    case V_ASN1_VISIBLESTRING:
    case V_ASN1_VIDEOTEXSTRING:
    case V_ASN1_GRAPHICSTRING:
    case V_ASN1_GENERALSTRING:
        return true;
    default:
        return false;
    }
}

// There are three cases: UTF8, BMP and Universal strings are converted to UTF-8, the narrow types
// of isNarrowStringType are copied byte for byte, and any other type becomes '#' and hexUpper of
// its content bytes.
std::string valueText(const ASN1_STRING* value) {
    const int type = ASN1_STRING_type(value);
    if (type == V_ASN1_UTF8STRING || type == V_ASN1_BMPSTRING || type == V_ASN1_UNIVERSALSTRING) {
        unsigned char* utf8 = nullptr;
        const int length = ASN1_STRING_to_UTF8(&utf8, value);
        const OpenSslBytes owner(utf8);
        // A negative length means the conversion failed; utf8 has already been handed to owner.
        if (length >= 0) return {reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length)};
        // A malformed wide string is shown like a value that is not a string.
        (void)KV_OPENSSL_FAILURE("nameToText", "ASN1_STRING_to_UTF8", kBadEncoding);
    }
    const auto* bytes = ASN1_STRING_get0_data(value);
    const auto length = static_cast<std::size_t>(ASN1_STRING_length(value));
    if (isNarrowStringType(type)) return {reinterpret_cast<const char*>(bytes), length};
    return "#" + hexUpper({bytes, length});
}

} // namespace

// Entries are written in the order the certificate holds them. Neighbours of the same set (one
// multi-valued RDN) are joined by " + ", and a new set starts a new CRLF line, so sets 0, 1, 1
// give C=x, then O=y + OU=z on the next line.
std::string capi::nameToText(const X509_NAME* name) {
    std::string text;
    int previousSet = -1;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        const int set = X509_NAME_ENTRY_set(entry);
        // The first entry has no separator before it; a name with no entries gives an empty text.
        if (i > 0) text += set == previousSet ? " + " : "\r\n";
        previousSet = set;
        text += keywordOf(X509_NAME_ENTRY_get_object(entry));
        text += '=';
        text += valueText(X509_NAME_ENTRY_get_data(entry));
    }
    return text;
}

int LxXCAPI_CertGetIssuerName(const CryptoHandle* hCert, std::string& issuer) {
    return KV_CAPI_GUARDED([&] {
        const X509* cert = nullptr;
        if (const int rc = KV_CAPI_CERTIFICATE(hCert, cert); rc != kOk) return rc;
        issuer = capi::nameToText(X509_get_issuer_name(cert));
        return kOk;
    });
}

int LxXCAPI_CertGetSubjectName(const CryptoHandle* hCert, std::string& subject) {
    return KV_CAPI_GUARDED([&] {
        const X509* cert = nullptr;
        if (const int rc = KV_CAPI_CERTIFICATE(hCert, cert); rc != kOk) return rc;
        subject = capi::nameToText(X509_get_subject_name(cert));
        return kOk;
    });
}

// One subject attribute is chosen by flags: no known bit gives kBadArgument, and an attribute the
// subject lacks gives kGeneralFailure.
int LxXCAPI_CertGetSubjectCNU(const CryptoHandle* hCert, int flags, std::string& value) {
    return KV_CAPI_GUARDED([&] {
        const X509* cert = nullptr;
        if (const int rc = KV_CAPI_CERTIFICATE(hCert, cert); rc != kOk) return rc;
        const SubjectSelector* chosen = nullptr;
        for (const auto& selector : kSubjectSelectors)
            if ((flags & selector.bit) != 0) {
                chosen = &selector;
                break;
            }
        if (chosen == nullptr) {
            LX_LOG_ERROR("%s no attribute chosen by flags %X", __func__, static_cast<unsigned>(flags));
            return kBadArgument;
        }
        const X509_NAME* subject = X509_get_subject_name(cert);
        // Searching from -1 finds the first entry of that type, so a subject with two common names
        // reads the first one.
        const int index = X509_NAME_get_index_by_NID(subject, chosen->nid, -1);
        if (index < 0) {
            LX_LOG_ERROR("%s subject has no %s", __func__, OBJ_nid2sn(chosen->nid));
            return kGeneralFailure;
        }
        value = valueText(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
        return kOk;
    });
}
