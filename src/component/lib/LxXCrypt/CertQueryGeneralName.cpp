// Text forms of general names (subjectAltName, CRL distribution points, access
// descriptions).
#include <cstdio>

#include "CertQuerySupport.h"

namespace kora::component {

namespace {

// Returned by generalNameValue for other names, X400 and EDI party names, and any type it does not
// recognise.
constexpr const char* kUnsupported = "<UNSUPPORTED>";

// A 4-byte address is written as dotted decimal and a 16-byte one as eight ':'-joined uppercase
// hex groups, with no leading zeros and no "::" shortening. For example, bytes 20 01 0D B8 give
// "2001:DB8" for the first two groups. Any other length gives "<invalid>".
std::string ipAddressText(const ASN1_OCTET_STRING* address) {
    const unsigned char* b = ASN1_STRING_get0_data(address);
    const int length = ASN1_STRING_length(address);
    char text[48];
    if (length == 4) {
        std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
        return text;
    }
    if (length == 16) {
        std::string out;
        for (int i = 0; i < 16; i += 2) {
            std::snprintf(text, sizeof text, "%s%X", i == 0 ? "" : ":", (b[i] << 8) | b[i + 1]);
            out += text;
        }
        return out;
    }
    return "<invalid>";
}

} // namespace

// Returns an empty string for a type outside the nine general name kinds.
const char* generalNameLabel(const GENERAL_NAME* name) {
    switch (name->type) {
    case GEN_OTHERNAME:
        return "othername";
    case GEN_EMAIL:
        return "Email";
    case GEN_DNS:
        return "DNS";
    case GEN_X400:
        return "X400Name";
    case GEN_DIRNAME:
        return "DirName";
    case GEN_EDIPARTY:
        return "EdiPartyName";
    case GEN_URI:
        return "URI";
    case GEN_IPADD:
        return "IP Address";
    case GEN_RID:
        return "Registered ID";
    default:
        return "";
    }
}

// Directory names are rendered into a 256-byte buffer, and a null result from X509_NAME_oneline
// gives an empty string.
std::string generalNameValue(const GENERAL_NAME* name) {
    switch (name->type) {
    case GEN_EMAIL:
    case GEN_DNS:
    case GEN_URI:
        return bytesOf(name->d.ia5);
    case GEN_IPADD:
        return ipAddressText(name->d.ip);
    case GEN_DIRNAME: {
        char text[256];
        return X509_NAME_oneline(name->d.directoryName, text, sizeof text) ? text : "";
    }
    case GEN_RID:
        return shortNameOrDotted(name->d.registeredID);
    default:
        return kUnsupported;
    }
}

} // namespace kora::component
