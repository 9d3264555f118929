/*
 * Loads the stored server credentials of one key kind and accepts them only when every check
 * passes. The authority, certificate and key are read and parsed, and the key must be of the kind
 * and match the certificate. The certificate must chain to the authority for localhost and must
 * not expire within 30 days. The first failing check returns its problem text, and missing is set
 * only when a file cannot be read, which tells absent files from broken ones.
 */
#include "CredentialCheck.h"

#include <ctime>

#include <openssl/err.h>

#include "OpenSslOwners.h"
#include "PemText.h"
#include "SecretFile.h"
#include "ServerKeyKinds.h"
#include "platform/Files.h"

namespace kora::veltra::tls {
namespace {

// 30 days is 2 592 000 seconds.
constexpr std::time_t kRenewBeforeSeconds = 30L * 24L * 60L * 60L;

StoredCredentials problem(std::string text, bool missing = false) {
    StoredCredentials result;
    result.problem = std::move(text);
    result.missing = missing;
    return result;
}

// Empty when the certificate verifies against the authority for a "localhost" server;
// else the verifier's reason.
std::string verifyAgainstAuthority(X509* certificate, X509* authority) {
    X509StorePtr store(X509_STORE_new());
    X509StoreCtxPtr context(X509_STORE_CTX_new());
    // The authority is the only trusted certificate, so passing verification shows the certificate
    // was issued by it. The host check also requires the certificate to name localhost.
    if (!store || !context || X509_STORE_add_cert(store.get(), authority) != 1 ||
        X509_STORE_CTX_init(context.get(), store.get(), certificate, nullptr) != 1 ||
        X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_SSL_SERVER) != 1 ||
        X509_VERIFY_PARAM_set1_host(X509_STORE_CTX_get0_param(context.get()), "localhost", 0) != 1) {
        ERR_clear_error();
        return "the verifier could not be set up";
    }
    const int verified = X509_verify_cert(context.get());
    ERR_clear_error();
    if (verified == 1) return {};
    return X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get()));
}

bool expiresSoon(X509* certificate) {
    std::time_t limit = std::time(nullptr) + kRenewBeforeSeconds;
    // X509_cmp_time gives -1 when notAfter is before the limit. For example, a notAfter of today
    // plus 10 days is before now plus 30 days, so the certificate expires soon.
    return X509_cmp_time(X509_get0_notAfter(certificate), &limit) <= 0; // 0: unreadable time
}

} // namespace

StoredCredentials readStoredCredentials(const CredentialFiles& files, ServerKeyKind kind) {
    const std::optional<std::string> authorityPem = platform::readWholeFile(files.authority);
    if (!authorityPem) return problem("authority certificate missing", true);
    const X509Ptr authority = parseCertificate(*authorityPem);
    if (!authority) return problem("authority certificate does not parse");

    std::optional<std::string> certificatePem = platform::readWholeFile(files.certificate(kind));
    if (!certificatePem) return problem("certificate missing", true);
    const X509Ptr certificate = parseCertificate(*certificatePem);
    if (!certificate) return problem("certificate does not parse");

    std::optional<SecretBytes> keyPem = readSecretFile(files.key(kind));
    if (!keyPem) return problem("key missing", true);
    const EvpPkeyPtr key = parsePrivateKey(*keyPem);
    if (!key) return problem("key does not parse");
    if (EVP_PKEY_is_a(key.get(), traitsOf(kind).keyType) != 1) return problem("key is of another kind");
    const bool matches = X509_check_private_key(certificate.get(), key.get()) == 1;
    // X509_check_private_key leaves errors on a mismatch. They are cleared so they do not reach
    // later OpenSSL calls.
    ERR_clear_error();
    if (!matches) return problem("key does not match the certificate");

    if (const std::string refused = verifyAgainstAuthority(certificate.get(), authority.get());
        !refused.empty())
        return problem("certificate does not verify against the authority: " + refused);
    if (expiresSoon(certificate.get())) return problem("certificate expires within 30 days");

    StoredCredentials result;
    ServerCredentials& credentials = result.credentials.emplace();
    credentials.certificatePem = std::move(*certificatePem);
    keyPem->push_back('\0'); // the TLS library takes the key as a C string
    credentials.keyPem = std::move(*keyPem);
    return result;
}

} // namespace kora::veltra::tls
