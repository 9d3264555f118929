// Handles: the coders of certificates, PKCS#7 and public keys against what the openssl
// command line writes, the output buffer record, and the handle checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "LogCapture.h"
#include "TestPki.h"
#include "component/ComponentCodes.h"
#include "LxXCrypt/CryptoHandle.h"
#include "LxXCrypt/Encryption.h"
#include "LxXCrypt/TextEncoding.h"

namespace kora::component {
namespace {

using test::openssl;
using test::TestPki;

// Returns an owning pointer only when the decode reports kOk, so a handle left in the out
// parameter on failure is never adopted; the code goes back through the optional pointer for the
// failure tests.
CryptoHandlePtr decode(HandleType type, std::string_view bytes, int flags, int* code = nullptr) {
    CryptoHandle* handle = nullptr;
    const int result = LxXCrypt_DecodeObject(type, asBytes(bytes).data(), bytes.size(), flags, &handle);
    if (code) *code = result;
    return CryptoHandlePtr(result == kOk ? handle : nullptr);
}

// Encodes into an allocated buffer; "<code N>" on failure.
std::string encode(const CryptoHandle* handle, HandleType type, int flags, int armour) {
    // A default OutputBuffer makes the library allocate the result, which is then released here
    // with std::free.
    OutputBuffer out;
    const int code = LxXCrypt_EncodeObject(handle, type, &out, flags, armour);
    // The failure code is folded into the returned text, so a refused encode shows up as a
    // mismatch against the expected bytes.
    if (code != kOk) return "<code " + std::to_string(code) + ">";
    // In the allocated form a zero is placed one byte past length;
    // callerBufferGetsTheResultOrTheNeededLength shows that no such byte is written into a
    // caller's own buffer.
    EXPECT_EQ(out.data[out.length], 0) << "allocated result ends with a zero byte";
    std::string text(reinterpret_cast<const char*>(out.data), out.length);
    std::free(out.data);
    return text;
}

class HandleCoder : public ::testing::Test {
  protected:
    void SetUp() override {
        pki_ = TestPki::get();
        ASSERT_NE(pki_, nullptr) << "tests/fixtures/make-test-pki.sh failed";
    }
    // An openssl failure is flagged and an empty string returned, so the test goes on and fails on
    // the comparison that follows.
    std::string tool(std::vector<std::string> arguments) {
        const auto out = openssl(std::move(arguments));
        EXPECT_TRUE(out);
        return out.value_or("");
    }
    // The certificate's SubjectPublicKeyInfo as openssl writes it (PEM or DER), by way of
    // a scratch file.
    std::string publicKeyOf(const std::string& certificate, const char* form = "DER") {
        // The PEM public key goes to a scratch file named after the certificate, which
        // decodesTheOtherListedLabels reads again.
        const auto pem = pki_->scratch(certificate + ".pub.pem").string();
        test::writeFile(pem, tool({"x509", "-in", pki_->path(certificate + ".pem"), "-pubkey", "-noout"}));
        return tool({"pkey", "-pubin", "-in", pem, "-outform", form});
    }
    const TestPki* pki_ = nullptr;
};

TEST_F(HandleCoder, everyFormRoundTripsToTheBytesOpensslWrites) {
    struct Case {
        HandleType type;
        std::string der;
        const char* label;
    };
    // For each type the DER decodes and re-encodes unchanged; kEncodeToBase64 with armour 0 gives
    // base64EncodeLines of it, armour 1 gives the PEM armour with the type's label, and both text
    // forms decode back with kDecodeFromBase64 to the same DER.
    const Case cases[] = {
        {HandleType::certificate, pki_->read("enc.der"), "CERTIFICATE"},
        {HandleType::publicKey, publicKeyOf("ec"), "PUBLIC KEY"},
        {HandleType::pkcs7,
         tool({"crl2pkcs7", "-nocrl", "-certfile", pki_->path("sign.pem"), "-outform", "DER"}), "PKCS7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_FALSE(c.der.empty());
        const auto fromDer = decode(c.type, c.der, 0);
        ASSERT_TRUE(fromDer);
        EXPECT_EQ(encode(fromDer.get(), c.type, 0, 0), c.der);
        const std::string lines = encode(fromDer.get(), c.type, kEncodeToBase64, 0);
        EXPECT_EQ(lines, base64EncodeLines(asBytes(c.der)));
        const std::string pem = encode(fromDer.get(), c.type, kEncodeToBase64, 1);
        EXPECT_EQ(pem, pemArmour(asBytes(c.der), c.label));

        for (const std::string& text : {lines, pem}) {
            const auto fromText = decode(c.type, text, kDecodeFromBase64);
            ASSERT_TRUE(fromText);
            EXPECT_EQ(encode(fromText.get(), c.type, 0, 0), c.der);
        }
    }
    // The armour is the PEM form openssl itself writes.
    const auto certificate = decode(HandleType::certificate, pki_->read("enc.pem"), kDecodeFromBase64);
    ASSERT_TRUE(certificate);
    // Re-encoding enc.pem must reproduce the file byte for byte, line lengths and label included.
    EXPECT_EQ(encode(certificate.get(), HandleType::certificate, kEncodeToBase64, 1), pki_->read("enc.pem"));
}

TEST_F(HandleCoder, decodesTheOtherListedLabels) {
    const std::string der = pki_->read("sign.der");
    // The label "X509 CERTIFICATE" is also accepted for certificates.
    EXPECT_TRUE(
        decode(HandleType::certificate, pemArmour(asBytes(der), "X509 CERTIFICATE"), kDecodeFromBase64));

    // An RSAPublicKey in "RSA PUBLIC KEY" armour is the certificate's key, written back
    // as a SubjectPublicKeyInfo.
    const std::string spki = publicKeyOf("sign");
    // Reads sign.pub.pem, which publicKeyOf("sign") wrote on the line above, so the two lines must
    // stay in this order.
    const std::string rsaPem =
        tool({"rsa", "-pubin", "-in", pki_->scratch("sign.pub.pem").string(), "-RSAPublicKey_out"});
    ASSERT_TRUE(rsaPem.starts_with("-----BEGIN RSA PUBLIC KEY-----")) << rsaPem;
    const auto key = decode(HandleType::publicKey, rsaPem, kDecodeFromBase64);
    ASSERT_TRUE(key);
    // Encoding writes a SubjectPublicKeyInfo even though an RSAPublicKey was decoded, so the
    // result equals openssl's DER of the certificate's key.
    EXPECT_EQ(encode(key.get(), HandleType::publicKey, 0, 0), spki);

    // The certificate's own public key gives the same bytes.
    const auto certificate = decode(HandleType::certificate, der, 0);
    // LxXCrypt_CertGetPublicKey hands out a new handle, which the test then owns through owned.
    CryptoHandle* fromCertificate = nullptr;
    ASSERT_EQ(LxXCrypt_CertGetPublicKey(certificate.get(), &fromCertificate), kOk);
    const CryptoHandlePtr owned(fromCertificate);
    EXPECT_EQ(encode(owned.get(), HandleType::publicKey, 0, 0), spki);
}

TEST_F(HandleCoder, decodeFailuresGiveTheCodeOfTheType) {
    const std::string certificateDer = pki_->read("enc.der");
    const std::string certificatePem = pki_->read("enc.pem");
    // Cut just before the END line, leaving the BEGIN line and base64 body with no end.
    const std::string truncatedPem = certificatePem.substr(0, certificatePem.find("-----END"));
    const std::string garbage("\x30\x03\x02\x01\x05", 5);
    struct Case {
        const char* name;
        HandleType type;
        std::string bytes;
        int flags;
        int code;
    };
    // The code follows the requested type, not the bytes: the same certificate DER fails as
    // kPkcs7DecodeFailed or kPublicKeyDecodeFailed. PEM text is refused without kDecodeFromBase64.
    // Empty input and white-space-only base64 are both kBadArgument, and types with no decoder
    // (crl, privateKey) give kNotSupported.
    const Case cases[] = {
        {"bad DER certificate", HandleType::certificate, garbage, 0, kCertificateDecodeFailed},
        {"bad DER PKCS#7", HandleType::pkcs7, garbage, 0, kPkcs7DecodeFailed},
        {"bad DER public key", HandleType::publicKey, garbage, 0, kPublicKeyDecodeFailed},
        {"certificate as PKCS#7", HandleType::pkcs7, certificateDer, 0, kPkcs7DecodeFailed},
        {"certificate as public key", HandleType::publicKey, certificateDer, 0, kPublicKeyDecodeFailed},
        {"bad base64", HandleType::certificate, "MIIB!", kDecodeFromBase64, kCertificateDecodeFailed},
        {"PEM without end line", HandleType::certificate, truncatedPem, kDecodeFromBase64,
         kCertificateDecodeFailed},
        {"certificate PEM as PKCS#7", HandleType::pkcs7, certificatePem, kDecodeFromBase64,
         kPkcs7DecodeFailed},
        {"PEM without the base64 flag", HandleType::certificate, certificatePem, 0, kCertificateDecodeFailed},
        {"empty", HandleType::certificate, "", 0, kBadArgument},
        {"white space only", HandleType::certificate, " \n", kDecodeFromBase64, kBadArgument},
        {"type without coder", HandleType::crl, certificateDer, 0, kNotSupported},
        {"private key", HandleType::privateKey, certificateDer, 0, kNotSupported},
    };
    for (const Case& c : cases) {
        int code = -1;
        EXPECT_FALSE(decode(c.type, c.bytes, c.flags, &code)) << c.name;
        EXPECT_EQ(code, c.code) << c.name;
    }
    CryptoHandle* untouched = nullptr;
    // Null bytes with a nonzero length and a null out pointer are both refused before decoding;
    // untouched shows that the out parameter stays null.
    EXPECT_EQ(LxXCrypt_DecodeObject(HandleType::certificate, nullptr, 10, 0, &untouched), kBadArgument);
    EXPECT_EQ(LxXCrypt_DecodeObject(HandleType::certificate, asBytes(certificateDer).data(),
                                    certificateDer.size(), 0, nullptr),
              kBadArgument);
    EXPECT_EQ(untouched, nullptr);
}

// When the caller's buffer is too short, the call returns kBufferTooSmall, sets length to the size
// needed and writes nothing; an exact buffer receives the bytes and nothing after them.
TEST_F(HandleCoder, callerBufferGetsTheResultOrTheNeededLength) {
    const std::string der = pki_->read("enc.der");
    const auto certificate = decode(HandleType::certificate, der, 0);
    ASSERT_TRUE(certificate);

    // One byte longer than the DER and filled with 0xEE, so a write on refusal, or a write past
    // the given length, can be seen.
    std::vector<std::uint8_t> room(der.size() + 1, 0xEE);
    OutputBuffer small{static_cast<std::uint32_t>(der.size() - 1), room.data()};
    EXPECT_EQ(LxXCrypt_EncodeObject(certificate.get(), HandleType::certificate, &small, 0, 0),
              kBufferTooSmall);
    EXPECT_EQ(small.length, der.size());
    EXPECT_EQ(room[0], 0xEE) << "nothing written into a buffer that is too small";

    OutputBuffer exact{static_cast<std::uint32_t>(der.size()), room.data()};
    ASSERT_EQ(LxXCrypt_EncodeObject(certificate.get(), HandleType::certificate, &exact, 0, 0), kOk);
    EXPECT_EQ(exact.length, der.size());
    EXPECT_EQ(std::string(room.begin(), room.begin() + static_cast<long>(der.size())), der);
    EXPECT_EQ(room.back(), 0xEE) << "an exact buffer is not overrun";

    // The base64 form needs its own length, line feeds included.
    OutputBuffer none{0, room.data()};
    // A zero length only asks for the size: for base64 it is the length of base64EncodeLines'
    // text, line feeds counted.
    EXPECT_EQ(LxXCrypt_EncodeObject(certificate.get(), HandleType::certificate, &none, kEncodeToBase64, 0),
              kBufferTooSmall);
    EXPECT_EQ(none.length, base64EncodeLines(asBytes(der)).size());
}

// checkCryptoHandle returns kBadArgument for a null handle and for a handle whose object is null,
// and kWrongHandleType on a type mismatch; each log line begins with the file, line, operation and
// handle name passed in.
TEST_F(HandleCoder, handleChecksLogTheHandleNameAndExpectedType) {
    test::LogCapture log;
    ASSERT_TRUE(log.enabled());
    const auto certificate = decode(HandleType::certificate, pki_->read("enc.der"), 0);
    ASSERT_TRUE(certificate);

    EXPECT_EQ(checkCryptoHandle(nullptr, HandleType::certificate, "hIssuer", "Caller.cpp", 12, "Op"),
              kBadArgument);
    EXPECT_TRUE(log.contains("Caller.cpp 12 Op hIssuer 1 is NULL"));
    // Built by hand with a null object to reach the second null check.
    CryptoHandle empty{HandleType::pkcs7, nullptr, nullptr, nullptr};
    EXPECT_EQ(checkCryptoHandle(&empty, HandleType::pkcs7, "hCerts", "Caller.cpp", 13, "Op"), kBadArgument);
    EXPECT_TRUE(log.contains("Caller.cpp 13 Op hCerts 4 is NULL"));
    EXPECT_EQ(checkCryptoHandle(certificate.get(), HandleType::publicKey, "hPubKey", "Caller.cpp", 14, "Op"),
              kWrongHandleType);
    EXPECT_TRUE(log.contains("Caller.cpp 14 Op hPubKey 7 type mismatch"));
    EXPECT_EQ(checkCryptoHandle(certificate.get(), HandleType::certificate, "hCert", "Caller.cpp", 15, "Op"),
              kOk);

    // The library's own operations check the same way.
    OutputBuffer out;
    // The library's own check logs the name of its handle parameter, here hSignature for the
    // encode call.
    EXPECT_EQ(LxXCrypt_EncodeObject(certificate.get(), HandleType::pkcs7, &out, 0, 0), kWrongHandleType);
    EXPECT_TRUE(log.contains("LxXCrypt_EncodeObject hSignature 4 type mismatch"));
    EXPECT_EQ(LxXCrypt_EncodeObject(nullptr, HandleType::certificate, &out, 0, 0), kBadArgument);
    // Neither refusal allocates, so out.data stays null.
    EXPECT_EQ(out.data, nullptr);
    LxXCrypt_FreeObject(nullptr); // ignored
}

} // namespace
} // namespace kora::component
