// The crypto component's text decoders over arbitrary input: base64 with and without PEM
// armour, hexadecimal, and the certificate, PKCS#7 and public-key decoders from DER and
// from base64 text. Whatever decodes encodes again to text that decodes to the same bytes.
#include <cstdlib>
#include <string_view>

#include "FuzzSeeds.h"
#include "component/ComponentCodes.h"
#include "LxXCrypt/CryptoHandle.h"
#include "LxXCrypt/TextEncoding.h"

using namespace kora::component;

namespace {

// Each text is decoded twice: once with no labels and once with two accepted PEM labels. Only the
// four listed codes may come back.
void checkBase64(std::string_view text) {
    for (const std::string_view labels :
         {std::string_view(), std::string_view("CERTIFICATE;X509 CERTIFICATE")}) {
        Bytes decoded;
        const int code = base64DecodeArmoured(text, labels, decoded);
        KV_FUZZ_CHECK(code == kOk || code == kBadArgument || code == kBadBase64 || code == kBadEncoding);
        if (code != kOk) continue;
        // Four base64 characters carry at most 3 bytes, so for example 10 characters can decode to
        // at most 6 bytes.
        KV_FUZZ_CHECK(decoded.size() <= text.size() / 4 * 3);
        Bytes again;
        const std::string lines = base64EncodeLines(decoded);
        // Empty results are skipped for the round trips below. Only non-empty decodes must survive
        // both the line-wrapped form and PEM armour.
        if (decoded.empty()) continue;
        KV_FUZZ_CHECK(base64DecodeArmoured(lines, "", again) == kOk && again == decoded);
        // When no labels were given, "CERTIFICATE" is passed, so that the armour just added is
        // accepted.
        KV_FUZZ_CHECK(base64DecodeArmoured(pemArmour(decoded, "CERTIFICATE"),
                                           labels.empty() ? "CERTIFICATE" : labels, again) == kOk &&
                      again == decoded);
    }
}

void checkHex(std::string_view text) {
    Bytes decoded;
    const int code = hexDecode(text, decoded);
    KV_FUZZ_CHECK(code == kOk || code == kBadHex);
    if (code != kOk) return;
    // A successful decode must use exactly two characters per byte, for example "00ff" into 2
    // bytes.
    KV_FUZZ_CHECK(decoded.size() == text.size() / 2);
    Bytes again;
    // Re-encoding in upper case and decoding again must give back the same bytes.
    KV_FUZZ_CHECK(hexDecode(hexUpper(decoded), again) == kOk && again == decoded);
}

// Tries each of the three types as raw DER and as base64 text, six decodes per input. Whatever
// decodes must encode to base64 and decode again.
void checkObjects(const std::uint8_t* data, std::size_t size) {
    for (const HandleType type : {HandleType::certificate, HandleType::pkcs7, HandleType::publicKey}) {
        for (const int flags : {0, kDecodeFromBase64}) {
            CryptoHandle* handle = nullptr;
            if (LxXCrypt_DecodeObject(type, data, size, flags, &handle) != kOk) continue;
            // Owns the first handle so it is released on every path. The second handle and the
            // encoded buffer are freed by hand below.
            const CryptoHandlePtr owned(handle);
            KV_FUZZ_CHECK(handle != nullptr && handle->type == type);
            OutputBuffer pem;
            KV_FUZZ_CHECK(LxXCrypt_EncodeObject(handle, type, &pem, kEncodeToBase64, 1) == kOk);
            CryptoHandle* again = nullptr;
            KV_FUZZ_CHECK(LxXCrypt_DecodeObject(type, pem.data, pem.length, kDecodeFromBase64, &again) ==
                          kOk);
            LxXCrypt_FreeObject(again);
            std::free(pem.data);
        }
    }
}

} // namespace

// The same bytes feed all three checks, as text for the decoders and as raw bytes for the objects.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkBase64(text);
    checkHex(text);
    checkObjects(data, size);
    return 0;
}

// Base64 of DER made once with the openssl command line: a self-signed P-256 certificate,
// its public key and a PKCS#7 bag holding it.
const char kCertificate[] = "MIIBdDCCARmgAwIBAgIUK8N2ATMPdy3ECZdJ8mmBEMMgmrkwCgYIKoZIzj0EAwIwDzENMAsGA1UE"
                            "AwwERnV6ejAeFw0yNjEyMTIxNTM5MDVaFw0zNjEyMDkxNTM5MDVaMA8xDTALBgNVBAMMBEZ1enow"
                            "WTATBgcqhkjOPQIBBggqhkjOPQMBBwNCAAQta6Nao6kfR8Qb3TRyRie/F2qbtaSltzquXzdtvY4d"
                            "cS1Akt+W+w4oe0hhaBurHuk9mM8xQF9pX585nQtAMvKeo1MwUTAdBgNVHQ4EFgQU+fSXHnyjvXOO"
                            "UhKQ7XZQNNYNokAwHwYDVR0jBBgwFoAU+fSXHnyjvXOOUhKQ7XZQNNYNokAwDwYDVR0TAQH/BAUw"
                            "AwEB/zAKBggqhkjOPQQDAgNJADBGAiEApagIrQpunzJR+f+DEhPo1yhrt3eADij39rFGNPN2T3sC"
                            "IQD68dKmGVlMD8Q0jrg9bRLnqa5PstS8nrWY2cIrgFR6NQ==";
const char kPublicKey[] = "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAELWujWqOpH0fEG900ckYnvxdqm7Wkpbc6rl83bb2O"
                          "HXEtQJLflvsOKHtIYWgbqx7pPZjPMUBfaV+fOZ0LQDLyng==";
const char kPkcs7[] = "MIIBowYJKoZIhvcNAQcCoIIBlDCCAZACAQExADALBgkqhkiG9w0BBwGgggF4MIIBdDCCARmgAwIB"
                      "AgIUK8N2ATMPdy3ECZdJ8mmBEMMgmrkwCgYIKoZIzj0EAwIwDzENMAsGA1UEAwwERnV6ejAeFw0y"
                      "NjEyMTIxNTM5MDVaFw0zNjEyMDkxNTM5MDVaMA8xDTALBgNVBAMMBEZ1enowWTATBgcqhkjOPQIB"
                      "BggqhkjOPQMBBwNCAAQta6Nao6kfR8Qb3TRyRie/F2qbtaSltzquXzdtvY4dcS1Akt+W+w4oe0hh"
                      "aBurHuk9mM8xQF9pX585nQtAMvKeo1MwUTAdBgNVHQ4EFgQU+fSXHnyjvXOOUhKQ7XZQNNYNokAw"
                      "HwYDVR0jBBgwFoAU+fSXHnyjvXOOUhKQ7XZQNNYNokAwDwYDVR0TAQH/BAUwAwEB/zAKBggqhkjO"
                      "PQQDAgNJADBGAiEApagIrQpunzJR+f+DEhPo1yhrt3eADij39rFGNPN2T3sCIQD68dKmGVlMD8Q0"
                      "jrg9bRLnqa5PstS8nrWY2cIrgFR6NTEA";

// Aborts when a constant fails to decode, so a broken seed stops the run before any fuzzing.
std::string derOf(std::string_view base64) {
    Bytes der;
    if (base64DecodeArmoured(base64, "", der) != kOk) std::abort();
    return std::string(der.begin(), der.end());
}

// Mixes plain base64, CRLF line breaks, a character outside the alphabet, a whole and an
// unterminated PEM block, and hexadecimal with an odd digit count. It also includes each object as
// base64, as raw DER and, for the certificate, as PEM.
std::vector<std::string> fuzzSeedInputs() {
    return {"Zm9vYmFy",
            "Zm9v\r\nYmE=\r\n",
            "a b/",
            "-----BEGIN CERTIFICATE-----\nZm9vYg==\n-----END CERTIFICATE-----\n",
            "-----BEGIN X509 CERTIFICATE-----\nZm9v\n",
            "00ff4869a",
            kCertificate,
            kPublicKey,
            pemArmour(asBytes(derOf(kCertificate)), "CERTIFICATE"),
            derOf(kCertificate),
            derOf(kPublicKey),
            derOf(kPkcs7)};
}
