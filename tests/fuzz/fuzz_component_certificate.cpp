// Every certificate query and the encryption methods over arbitrary certificate text:
// each answers a result code and never crashes, reads past its input or leaks.
#include <string>
#include <string_view>

#include <openssl/objects.h>

#include "CertificateBuilder.h"
#include "FuzzSeeds.h"
#include "LxXCAPI/CertificateMethods.h"
#include "LxXCrypt/EncryptionMethods.h"
#include "LxXCrypt/TextEncoding.h"

using namespace kora::component;

namespace {

using TextQuery = int (*)(std::string_view, int, std::string&);

// All of these queries share one signature: they take the text, the flags and an answer string to
// fill, so one loop can run them all.
constexpr TextQuery kTextQueries[] = {
    methods::CAPICertGetSerialNumber, methods::CAPICertGetIssuer,     methods::CAPICertGetSubject,
    methods::CAPICertGetNotBefore,    methods::CAPICertGetNotAfter,   methods::CAPICertGetVersion,
    methods::CAPICertGetPublicKey,    methods::GPKI_GetTailOfCitizenID, methods::GPKI_GetOrganizationID,
    methods::GPKI_GetCardHolderRank,  methods::GPKI_GetCertTypeOID,   methods::GPKI_GetEntityOID,
    methods::CryptCertGetSignatureAlgorithm,
};

// Every answer is success or one of the component's own codes.
void check(int code) { KV_FUZZ_CHECK(code == kOk || (code >= 5000 && code < 6000)); }

} // namespace

// Builds one certificate with alternative names and CA constraints, and offers it as PEM, as bare
// base64 lines and as raw DER.
std::vector<std::string> fuzzSeedInputs() {
    kora::test::CertificateBuilder builder;
    builder.extension(NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,email:a@b.example");
    builder.extension(NID_basic_constraints, "critical,CA:TRUE,pathlen:3");
    const auto der = builder.der();
    return {pemArmour(der, "CERTIFICATE"), base64EncodeLines(der),
            std::string(reinterpret_cast<const char*>(der.data()), der.size())};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The first byte doubles as the flags, so the fuzzer varies flags and text together.
    const int flags = size > 0 ? data[0] : 0;
    std::string answer;
    for (const TextQuery query : kTextQueries) check(query(text, flags, answer));
    // Extension indexes 0 to 11 are each queried, for any input.
    for (int extension = 0; extension <= 11; ++extension) check(methods::CryptCertGetExtension(text, extension, answer));
    for (const int subjectFlags : {0, 0x10000, 0x20000, 0x200000, 0x400000})
        check(methods::CAPICertGetSubject(text, subjectFlags, answer));
    int type = 0;
    check(methods::GPKI_GetCertType(text, 0, type));
    check(methods::GPKI_CertGetSubjectDirectoryAttrs(text, "2.16.886.1.100.2.1", 0, answer));
    // flags % 3 gives an algorithm selector of 0, 1 or 2.
    check(methods::CryptSignatureGetAlgorithm(text, 0, flags % 3, answer));
    check(methods::GPKI_EncryptByCert(text, "data", 7, answer));
    // Shifts the flag byte into higher bits, for example 0x03 becomes 0x3000. The data is at most
    // the first 16 bytes of the input.
    check(methods::GPKI_RSAEncryptByCert(text, text.substr(0, 16), flags << 12, answer));
    return 0;
}
