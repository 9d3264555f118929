#pragma once
// Shared pieces of the certificate queries: owners of the decoded extension structures,
// the handle check that yields the certificate, object names and the exception guard.
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "component/ComponentCodes.h"
#include "LxXCrypt/CryptoHandle.h"
#include "VeltraUtil/OpenSslOwners.h"
#include "component/ComponentLog.h"

namespace kora::component {

using Asn1ObjectPtr = std::unique_ptr<ASN1_OBJECT, Free<ASN1_OBJECT_free>>;
using Asn1OctetStringPtr = std::unique_ptr<ASN1_OCTET_STRING, Free<ASN1_OCTET_STRING_free>>;
using Asn1BitStringPtr = std::unique_ptr<ASN1_BIT_STRING, Free<ASN1_BIT_STRING_free>>;
using X509AttributePtr = std::unique_ptr<X509_ATTRIBUTE, Free<X509_ATTRIBUTE_free>>;
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, Free<GENERAL_NAMES_free>>;
using BasicConstraintsPtr = std::unique_ptr<BASIC_CONSTRAINTS, Free<BASIC_CONSTRAINTS_free>>;
using AuthorityKeyIdPtr = std::unique_ptr<AUTHORITY_KEYID, Free<AUTHORITY_KEYID_free>>;
using CertificatePoliciesPtr = std::unique_ptr<CERTIFICATEPOLICIES, Free<CERTIFICATEPOLICIES_free>>;
using CrlDistPointsPtr = std::unique_ptr<CRL_DIST_POINTS, Free<CRL_DIST_POINTS_free>>;
using AuthorityInfoAccessPtr = std::unique_ptr<AUTHORITY_INFO_ACCESS, Free<AUTHORITY_INFO_ACCESS_free>>;

// Checks a certificate handle ("hCert") and hands out its certificate.
[[nodiscard]] int certificateOf(const CryptoHandle* hCert, const char* operation, const X509*& cert);

// The object named by dotted text or an OpenSSL short or long name; null when unknown
// (the caller drains the OpenSSL error this leaves).
Asn1ObjectPtr objectFromName(std::string_view name);

// Dotted text of an identifier, at most 127 characters.
std::string dottedText(const ASN1_OBJECT* object);

// OpenSSL short name of an identifier, or its dotted text when it has none.
std::string shortNameOrDotted(const ASN1_OBJECT* object);

// The bytes of an OpenSSL string as text.
inline std::string bytesOf(const ASN1_STRING* value) {
    return {reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
            static_cast<std::size_t>(ASN1_STRING_length(value))};
}

// Runs body and turns an escaping exception into a result code: 5002 for memory,
// 5001 for anything else.
template <class Body> int guardedQuery(const char* operation, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        LX_LOG_ERROR("%s out of memory", operation);
        return kOutOfMemory;
    } catch (...) {
        LX_LOG_ERROR("%s unexpected failure", operation);
        return kGeneralFailure;
    }
}

} // namespace kora::component

namespace kora::component {

// "Email", "DNS", "URI", "IP Address", "DirName", "othername", "X400Name",
// "EdiPartyName" or "Registered ID".
const char* generalNameLabel(const GENERAL_NAME* name);
// The value of a general name as text: the string of an e-mail, DNS or URI name,
// "%d.%d.%d.%d" for IPv4 (eight ':'-joined hex groups for IPv6), the one-line name
// text of a directory name, the name or dotted text of a registered id, and
// "<UNSUPPORTED>" for other names, X400 and EDI party names.
std::string generalNameValue(const GENERAL_NAME* name);

} // namespace kora::component
