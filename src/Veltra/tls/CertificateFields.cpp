/*
 * Builds certificates in steps for the makers. startCertificate sets version 3, a random serial,
 * the subject, the issuer name, the validity and the public key. addExtension then adds one
 * extension per call, and signCertificate comes last, once every field is in place. Each step logs
 * an OpenSSL failure and reports it through a null or false return.
 */
#include "CertificateFields.h"

#include <array>

#include <openssl/rand.h>

#include "OpenSslErrors.h"

namespace kora::veltra::tls {
namespace {

constexpr long kBackdateSeconds = 60L * 60L; // clocks of clients that run a little behind
constexpr int kSerialBytes = 16;

bool setRandomSerial(X509* certificate) {
    std::array<unsigned char, kSerialBytes> bytes{};
    if (RAND_bytes(bytes.data(), kSerialBytes) != 1) {
        logOpenSslFailure("RAND_bytes");
        return false;
    }
    // Positive (top bit clear) and always 16 bytes long (next bit set).
    bytes[0] = static_cast<unsigned char>((bytes[0] & 0x7F) | 0x40);
    BignumPtr number(BN_bin2bn(bytes.data(), kSerialBytes, nullptr));
    if (!number || BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate)) == nullptr) {
        logOpenSslFailure("BN_to_ASN1_INTEGER");
        return false;
    }
    return true;
}

bool setSubject(X509* certificate, const CertificateSubject& subject) {
    X509_NAME* name = X509_get_subject_name(certificate);
    const auto add = [name](const char* field, const char* value) {
        // Length -1 takes the value's strlen; location -1 with set 0 appends each entry as its own
        // name part.
        return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                          reinterpret_cast<const unsigned char*>(value), -1, -1, 0) == 1;
    };
    // O is added before CN when there is an organisation.
    if ((subject.organisation != nullptr && !add("O", subject.organisation)) ||
        !add("CN", subject.commonName)) {
        logOpenSslFailure("X509_NAME_add_entry_by_txt");
        return false;
    }
    return true;
}

} // namespace

X509Ptr startCertificate(const CertificateSubject& subject, const X509_NAME* issuerName, long validDays,
                         EVP_PKEY* subjectKey) {
    X509Ptr certificate(X509_new());
    if (!certificate) {
        logOpenSslFailure("X509_new");
        return nullptr;
    }
    X509* c = certificate.get();
    if (X509_set_version(c, X509_VERSION_3) != 1 || !setRandomSerial(c) || !setSubject(c, subject))
        return nullptr;
    // Not-before is set to now minus an hour and not-after to now plus validDays days.
    if (X509_set_issuer_name(c, issuerName != nullptr ? issuerName : X509_get_subject_name(c)) != 1 ||
        X509_gmtime_adj(X509_getm_notBefore(c), -kBackdateSeconds) == nullptr ||
        X509_time_adj_ex(X509_getm_notAfter(c), static_cast<int>(validDays), 0, nullptr) == nullptr ||
        X509_set_pubkey(c, subjectKey) != 1) {
        logOpenSslFailure("X509_set_issuer_name/validity/X509_set_pubkey");
        return nullptr;
    }
    return certificate;
}

bool addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    // The issuer serves the authority key identifier and the certificate its own subject key hash.
    // No config database is given, so each value must be complete in its text.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509ExtensionPtr extension(X509V3_EXT_nconf_nid(nullptr, &context, nid, value));
    if (!extension || X509_add_ext(certificate, extension.get(), -1) != 1) {
        logOpenSslFailure(OBJ_nid2sn(nid));
        return false;
    }
    return true;
}

bool signCertificate(X509* certificate, EVP_PKEY* issuerKey) {
    if (X509_sign(certificate, issuerKey, EVP_sha384()) <= 0) {
        logOpenSslFailure("X509_sign");
        return false;
    }
    return true;
}

} // namespace kora::veltra::tls
