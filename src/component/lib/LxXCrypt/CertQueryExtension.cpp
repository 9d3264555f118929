// Extensions of a certificate as the component's callers read them, and its key usage.
#include <cstdio>

#include "CertQuerySupport.h"
#include "LxXCrypt/CertQueries.h"
#include "LxXCrypt/OpenSslSupport.h"
#include "LxXCrypt/TextEncoding.h"

using namespace kora::component;

namespace {

constexpr const char* kAppleMerchantIdOid = "1.2.840.113635.100.6.32";

// The first extension with the identifier, or 5050.
int findExtension(const X509* cert, const ASN1_OBJECT* type, const char* operation,
                  X509_EXTENSION*& extension) {
    // Only the first extension with the identifier is read; duplicates later in the certificate
    // are ignored.
    const int index = X509_get_ext_by_OBJ(cert, type, -1);
    if (index < 0) {
        LX_LOG_ERROR("%s extension %s not found", operation, dottedText(type).c_str());
        return kNotFound;
    }
    extension = X509_get_ext(cert, index);
    return kOk;
}

// The decoded value of the first extension with the nid: 5050 absent, 5045 undecodable.
template <class Owner>
int decodedExtension(const X509* cert, int nid, const char* operation, Owner& decoded) {
    X509_EXTENSION* extension = nullptr;
    if (const int rc = findExtension(cert, OBJ_nid2obj(nid), operation, extension); rc != kOk) return rc;
    // X509V3_EXT_d2i decodes with the method OpenSSL registers for the extension's nid, so Owner
    // must own exactly that structure type; the cast only changes the pointer type.
    decoded.reset(static_cast<typename Owner::pointer>(X509V3_EXT_d2i(extension)));
    if (!decoded) return KV_OPENSSL_FAILURE(operation, "X509V3_EXT_d2i", kBadEncoding);
    return kOk;
}

// Uppercase hexadecimal of the string's content bytes, used for both key identifiers.
std::string hexOf(const ASN1_STRING* value) {
    return hexUpper({ASN1_STRING_get0_data(value), static_cast<std::size_t>(ASN1_STRING_length(value))});
}

int firstDistributionPoint(const X509* cert, std::string& text) {
    CrlDistPointsPtr points;
    if (const int rc = decodedExtension(cert, NID_crl_distribution_points, __func__, points); rc != kOk)
        return rc;
    const DIST_POINT* point =
        sk_DIST_POINT_num(points.get()) > 0 ? sk_DIST_POINT_value(points.get(), 0) : nullptr;
    // Only distpoint type 0 (fullName) is accepted; a relative name, a point with only reasons or
    // a CRL issuer, or an empty name list gives 5050.
    if (point == nullptr || point->distpoint == nullptr || point->distpoint->type != 0 ||
        sk_GENERAL_NAME_num(point->distpoint->name.fullname) < 1) {
        LX_LOG_ERROR("%s no full name in the first distribution point", __func__);
        return kNotFound;
    }
    // Only the first general name of the first distribution point is answered.
    text = generalNameValue(sk_GENERAL_NAME_value(point->distpoint->name.fullname, 0));
    return kOk;
}

int firstPolicy(const X509* cert, std::string& text) {
    CertificatePoliciesPtr policies;
    if (const int rc = decodedExtension(cert, NID_certificate_policies, __func__, policies); rc != kOk)
        return rc;
    if (sk_POLICYINFO_num(policies.get()) < 1) return kNotFound;
    const POLICYINFO* policy = sk_POLICYINFO_value(policies.get(), 0);
    std::string qualifierName;
    std::string qualifierValue;
    if (sk_POLICYQUALINFO_num(policy->qualifiers) > 0) {
        const POLICYQUALINFO* qualifier = sk_POLICYQUALINFO_value(policy->qualifiers, 0);
        qualifierName = shortNameOrDotted(qualifier->pqualid);
        // Only a CPS URI or a user notice's explicit text fills the value; other qualifiers, and
        // notices without explicit text, leave it empty while the qualifier name is still written.
        if (OBJ_obj2nid(qualifier->pqualid) == NID_id_qt_cps)
            qualifierValue = bytesOf(qualifier->d.cpsuri);
        else if (OBJ_obj2nid(qualifier->pqualid) == NID_id_qt_unotice && qualifier->d.usernotice->exptext)
            qualifierValue = bytesOf(qualifier->d.usernotice->exptext);
    }
    text = shortNameOrDotted(policy->policyid);
    // Three lines, each ending in a line feed: policy, qualifier name, qualifier value; a policy
    // without qualifiers gives its name followed by three line feeds.
    text.append("\n").append(qualifierName).append("\n").append(qualifierValue).append("\n");
    return kOk;
}

int firstAccessLocation(const X509* cert, std::string& text) {
    AuthorityInfoAccessPtr access;
    if (const int rc = decodedExtension(cert, NID_info_access, __func__, access); rc != kOk) return rc;
    if (sk_ACCESS_DESCRIPTION_num(access.get()) < 1) return kNotFound;
    // Only the location of the first access description is answered, whatever its access method.
    text = generalNameValue(sk_ACCESS_DESCRIPTION_value(access.get(), 0)->location);
    return kOk;
}

int authorityKeyId(const X509* cert, std::string& text) {
    AuthorityKeyIdPtr keyId;
    if (const int rc = decodedExtension(cert, NID_authority_key_identifier, __func__, keyId); rc != kOk)
        return rc;
    // An identifier holding only the issuer and serial has no key identifier and gives 5050.
    if (keyId->keyid == nullptr) return kNotFound;
    text = hexOf(keyId->keyid);
    return kOk;
}

int subjectKeyId(const X509* cert, std::string& text) {
    Asn1OctetStringPtr keyId;
    if (const int rc = decodedExtension(cert, NID_subject_key_identifier, __func__, keyId); rc != kOk)
        return rc;
    text = hexOf(keyId.get());
    return kOk;
}

// "1\n" or "0\n", then the path length as "%X" of each of its bytes, then "\n".
int basicConstraints(const X509* cert, std::string& text) {
    BasicConstraintsPtr constraints;
    if (const int rc = decodedExtension(cert, NID_basic_constraints, __func__, constraints); rc != kOk)
        return rc;
    std::string pathLength;
    if (constraints->pathlen != nullptr) {
        const unsigned char* bytes = ASN1_STRING_get0_data(constraints->pathlen);
        for (int i = 0; i < ASN1_STRING_length(constraints->pathlen); ++i) {
            char digits[4];
            // Each content byte is printed in hex without padding: path length 3 (byte 03) gives
            // "3", path length 256 (bytes 01 00) gives "10".
            std::snprintf(digits, sizeof digits, "%X", bytes[i]);
            pathLength += digits;
        }
    }
    // An absent or empty path length reads "0", the same as an encoded zero.
    if (pathLength.empty()) pathLength = "0";
    // Example: a CA certificate with path length 2 gives 1, a line feed, 2, a line feed.
    text = constraints->ca ? "1\n" : "0\n";
    text.append(pathLength).append("\n");
    return kOk;
}

int keyUsageBits(const X509* cert, const char* operation, std::uint32_t& bits) {
    Asn1BitStringPtr usage;
    if (const int rc = decodedExtension(cert, NID_key_usage, operation, usage); rc != kOk) return rc;
    const unsigned char* bytes = ASN1_STRING_get0_data(usage.get());
    const int length = ASN1_STRING_length(usage.get());
    // The first content byte fills bits 0..7 and the second bits 8..15, and further bytes are
    // dropped: digitalSignature and nonRepudiation (first byte C0) give 192, decipherOnly (second
    // byte 80) gives 32768.
    bits = (length > 0 ? bytes[0] : 0u) | (length > 1 ? static_cast<std::uint32_t>(bytes[1]) << 8 : 0u);
    return kOk;
}

// Every name as label=value (from 0) or the values only (from 1, at least two names).
int alternativeNames(const X509* cert, bool laterValuesOnly, std::string& text) {
    GeneralNamesPtr names;
    if (const int rc = decodedExtension(cert, NID_subject_alt_name, __func__, names); rc != kOk) return rc;
    const int count = sk_GENERAL_NAME_num(names.get());
    // Asking for the later names of a certificate with fewer than two gives 5045, not 5050.
    if (laterValuesOnly && count < 2) {
        LX_LOG_ERROR("%s %d alternative names, two or more wanted", __func__, count);
        return kBadEncoding;
    }
    std::string joined;
    // Names are joined by commas: with two names a and b, from 0 gives label=a,label=b using each
    // name's own label, and from 1 gives just b.
    for (int i = laterValuesOnly ? 1 : 0; i < count; ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
        if (!joined.empty()) joined += ',';
        if (!laterValuesOnly) joined += std::string(generalNameLabel(name)) + "=";
        joined += generalNameValue(name);
    }
    text = std::move(joined);
    return kOk;
}

int rawExtensionValue(const X509* cert, const ASN1_OBJECT* type, const char* operation, std::string& value) {
    X509_EXTENSION* extension = nullptr;
    if (const int rc = findExtension(cert, type, operation, extension); rc != kOk) return rc;
    // The answer is the undecoded DER bytes of the extension's OCTET STRING content.
    value = bytesOf(X509_EXTENSION_get_data(extension));
    return kOk;
}

int formatExtension(const X509* cert, ExtensionSelector selector, std::string& text) {
    switch (selector) {
    case ExtensionSelector::crlDistributionPoints:
        return firstDistributionPoint(cert, text);
    case ExtensionSelector::certificatePolicies:
        return firstPolicy(cert, text);
    case ExtensionSelector::authorityInfoAccess:
        return firstAccessLocation(cert, text);
    case ExtensionSelector::authorityKeyIdentifier:
        return authorityKeyId(cert, text);
    case ExtensionSelector::subjectKeyIdentifier:
        return subjectKeyId(cert, text);
    case ExtensionSelector::basicConstraints:
        return basicConstraints(cert, text);
    case ExtensionSelector::keyUsage: {
        std::uint32_t bits = 0;
        const int rc = keyUsageBits(cert, __func__, bits);
        // Key usage is answered as the decimal text of keyUsageBits, such as "192".
        if (rc == kOk) text = std::to_string(bits);
        return rc;
    }
    case ExtensionSelector::subjectAltName:
        return alternativeNames(cert, false, text);
    case ExtensionSelector::subjectAltNameLater:
        return alternativeNames(cert, true, text);
    case ExtensionSelector::appleMerchantId: {
        // With no_name 1 OBJ_txt2obj accepts only the dotted form; a failure here is reported as
        // out of memory.
        const Asn1ObjectPtr type(OBJ_txt2obj(kAppleMerchantIdOid, 1));
        if (!type) return KV_OPENSSL_FAILURE(__func__, "OBJ_txt2obj", kOutOfMemory);
        return rawExtensionValue(cert, type.get(), __func__, text);
    }
    }
    // A selector outside the enumerators arrives here through the cast in
    // LxXCrypt_CertGetExtension and gives 5005.
    LX_LOG_ERROR("%s unknown selector %d", __func__, static_cast<int>(selector));
    return kBadArgument;
}

} // namespace

int LxXCrypt_CertGetExtension(const CryptoHandle* hCert, int selector, std::string& text) {
    return guardedQuery(__func__, [&] {
        const X509* cert = nullptr;
        if (const int rc = certificateOf(hCert, __func__, cert); rc != kOk) return rc;
        std::string formatted;
        // The int is cast to the selector unchecked; formatExtension's fallback path answers any
        // unknown value with 5005.
        const int rc = formatExtension(cert, static_cast<ExtensionSelector>(selector), formatted);
        // The result is staged so the caller's text changes only on success.
        if (rc == kOk) text = std::move(formatted);
        return rc;
    });
}

int LxXCrypt_CertGetUnknownExtension(const CryptoHandle* hCert, std::string_view oid, std::string& value) {
    return guardedQuery(__func__, [&] {
        const X509* cert = nullptr;
        if (const int rc = certificateOf(hCert, __func__, cert); rc != kOk) return rc;
        // The identifier comes from objectFromName; one it cannot resolve gives 5005, an absent
        // extension 5050.
        const Asn1ObjectPtr type = objectFromName(oid);
        if (!type) return KV_OPENSSL_FAILURE(__func__, "OBJ_txt2obj", kBadArgument);
        return rawExtensionValue(cert, type.get(), __func__, value);
    });
}

int LxXCrypt_CertGetKeyUsage(const CryptoHandle* hCert, std::uint32_t& keyUsage) {
    return guardedQuery(__func__, [&] {
        const X509* cert = nullptr;
        if (const int rc = certificateOf(hCert, __func__, cert); rc != kOk) return rc;
        // keyUsage is written only when the extension decodes; otherwise it keeps its value.
        return keyUsageBits(cert, __func__, keyUsage);
    });
}
