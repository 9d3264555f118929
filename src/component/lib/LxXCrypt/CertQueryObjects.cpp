// The identifiers the certificate queries name, and the GPKI certificate-type table.
#include <array>
#include <mutex>
#include <string_view>

#include <openssl/objects.h>

#include "LxXCrypt/CertQueries.h"
#include "LxXCrypt/OpenSslSupport.h"

namespace kora::component {
namespace {

// One identifier to register: its dotted text and the short and long names OBJ_create gives it.
struct ObjectName {
    const char* oid;
    const char* shortName;
    const char* longName;
};

// Registered only when OpenSSL does not know the identifier already; the names are ours
// and let callers name an attribute instead of writing its dotted form.
constexpr std::array kComponentObjects{
    ObjectName{kGpkiAttrCertType, "gpkiCertType", "GPKI certificate type"},
    ObjectName{kGpkiAttrCardHolderRank, "gpkiCardHolderRank", "GPKI card holder rank"},
    ObjectName{kGpkiAttrTailOfCitizenId, "gpkiTailOfCitizenID", "GPKI tail of citizen ID"},
    ObjectName{kGpkiAttrOrganizationId, "gpkiOrganizationID", "GPKI organization ID"},
    ObjectName{kGpkiAttrEntityOid, "gpkiEntityOID", "GPKI entity OID"},
    ObjectName{"2.16.886.1.100.2.202", "gpkiAttribute202", "GPKI attribute 202"},
    ObjectName{"2.5.29.9", "subjectDirectoryAttributes", "X509v3 Subject Directory Attributes"},
    ObjectName{"1.2.840.113549.1.9.1", "emailAddress", "emailAddress"},
    ObjectName{"1.3.6.1.4.1.311.20.2.2", "msSmartcardLogin", "Microsoft Smartcard Login"},
    ObjectName{"1.3.6.1.5.5.7.12.2", "msCMCData", "CMC Data"},
    ObjectName{"1.2.840.113635.100.6.32", "appleMerchantID", "Merchant ID"},
};

// Pairs a certificate-type OID with the numeric code that gpkiCertTypeCode returns for it.
struct CertType {
    std::string_view oid;
    int code;
};

// Searched front to back by exact string match. Each OID has its own code from 101 to 118, and an
// OID not in the table gets kGpkiCertTypeUnlisted.
constexpr std::array kGpkiCertTypes{
    CertType{"2.16.886.1.100.3.1.1", 101},     CertType{"2.16.886.1.100.3.2.1.1", 102},
    CertType{"2.16.886.1.100.3.2.1.2", 103},   CertType{"2.16.886.1.100.3.2.11", 104},
    CertType{"2.16.886.1.100.3.2.2.1.1", 105}, CertType{"2.16.886.1.100.3.2.2.2.1", 106},
    CertType{"2.16.886.1.100.3.2.2.2.2", 107}, CertType{"2.16.886.1.100.3.2.3.1", 108},
    CertType{"2.16.886.1.100.3.2.3.3.1", 109}, CertType{"2.16.886.1.100.3.3.1", 110},
    CertType{"2.16.886.1.100.3.1.7", 111},     CertType{"2.16.886.1.100.3.2.21", 112},
    CertType{"2.16.886.1.100.3.2.3.4", 113},   CertType{"2.16.886.1.100.3.2.49", 114},
    CertType{"2.16.886.1.100.3.1.9", 115},     CertType{"2.16.886.1.100.3.2.2.1.3", 116},
    CertType{"2.16.886.1.100.3.2.3.3.2", 117}, CertType{"2.16.886.1.100.3.2.2.3", 118},
};

// Identifiers that OpenSSL already resolves are skipped, so built-in or already registered OIDs
// are never created twice. A failed OBJ_create is logged and the loop goes on with the next entry.
void registerObjects() {
    for (const auto& object : kComponentObjects) {
        if (OBJ_txt2nid(object.oid) != NID_undef) continue;
        if (OBJ_create(object.oid, object.shortName, object.longName) == NID_undef)
            (void)KV_OPENSSL_FAILURE("registerComponentObjects", "OBJ_create", 0);
    }
}

} // namespace

// The whole dotted text must match. "2.16.886.1.100.3.1.1" gives 101, but a prefix or a longer OID
// does not match.
int gpkiCertTypeCode(std::string_view typeOid) noexcept {
    for (const auto& type : kGpkiCertTypes)
        if (type.oid == typeOid) return type.code;
    return kGpkiCertTypeUnlisted;
}

// call_once runs registerObjects at most once, even when several threads arrive together. If it
// throws, the flag stays unset, so a later call tries again. ensureOpenSslReady runs on every
// call, before the one-time step.
void registerComponentObjects() noexcept {
    static std::once_flag once;
    ensureOpenSslReady();
    try {
        std::call_once(once, registerObjects);
    } catch (...) {
        logError("LxXCrypt: registering the component's object identifiers failed", "");
    }
}

} // namespace kora::component
