// The PKCS#7 signature builder with software keys of the fixture PKI: every SignedData is
// verified and printed by the openssl command line, and the algorithm identifiers are
// compared byte for byte.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include "LogCapture.h"
#include "HexText.h"
#include "component/ComponentCodes.h"
#include "LxXCrypt/CryptoHandle.h"
#include "VeltraUtil/OpenSslOwners.h"
#include "LxXCrypt/Signing.h"
#include "LxXCrypt/TextEncoding.h"
#include "PkiHandles.h"
#include "TestPki.h"

namespace kora::component {
namespace {

using test::openssl;
using test::TestPki;

// DER of the AlgorithmIdentifiers the SignerInfo must carry, in lower-case hex.
constexpr const char* kSha1Null = "300906052b0e03021a0500";
constexpr const char* kMd5Null = "300c06082a864886f70d02050500";
constexpr const char* kSha224Null = "300d06096086480165030402040500";
constexpr const char* kSha256Null = "300d06096086480165030402010500";
constexpr const char* kSha384Null = "300d06096086480165030402020500";
constexpr const char* kSha512Null = "300d06096086480165030402030500";
constexpr const char* kRsaNull = "300d06092a864886f70d0101010500";
constexpr const char* kEcdsaSha1Null = "300b06072a8648ce3d04010500";
constexpr const char* kDsaBare = "300906072a8648ce380401";
constexpr const char* kEcdsaSha256Null = "300c06082a8648ce3d0403020500";
// rsassaPss with the empty parameter sequence (SHA-1 defaults).
constexpr const char* kPssSha1 = "300d06092a864886f70d01010a3000";
// rsassaPss: [0] sha256 without parameter, [1] MGF1(sha256), [2] salt length 32.
constexpr const char* kPssSha256 =
    "303d06092a864886f70d01010a3030a00d300b0609608648016503040201a11a301806092a864886f70d"
    "010108300b0609608648016503040201a203020120";
// The same for SHA-384 with salt length 48.
constexpr const char* kPssSha384 =
    "303d06092a864886f70d01010a3030a00d300b0609608648016503040202a11a301806092a864886f70d"
    "010108300b0609608648016503040202a203020130";

// Counts overlapping matches, since each search restarts one character after the previous hit:
// "aa" occurs 3 times in "aaaa".
std::size_t occurrences(const std::string& text, const std::string& piece) {
    std::size_t count = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++count;
    return count;
}

using test::logged;

// The values listed in the printed S/MIME capabilities, in their order: algorithm names
// and RC2 key lengths (hex).
std::string capabilitiesListed(const std::string& signer) {
    // Slices the print from the capabilities attribute up to signatureAlgorithm; if either marker
    // is missing the result is empty.
    const auto begin = signer.find("object: S/MIME Capabilities");
    const auto endAt = signer.find("signatureAlgorithm:");
    if (begin == std::string::npos || endAt == std::string::npos) return {};
    std::istringstream lines(signer.substr(begin, endAt - begin));
    std::string listed;
    for (std::string line; std::getline(lines, line);) {
        // Only OBJECT and INTEGER lines are kept, and the value after the last colon, with
        // trailing spaces removed, is appended with one space, so the result ends with a space
        // just as the expected string in optionBitsControlAttributesContentAndCertificates does.
        if (line.find("OBJECT") == std::string::npos && line.find("INTEGER") == std::string::npos) continue;
        std::string value = line.substr(line.rfind(':') + 1);
        value.erase(value.find_last_not_of(' ') + 1);
        listed += value + " ";
    }
    return listed;
}

// The printed text of one signed attribute, up to the next one.
std::string attributeText(const std::string& signer, const std::string& name) {
    const auto begin = signer.find("object: " + name);
    if (begin == std::string::npos) return {};
    // When no later attribute follows, find returns npos and the count npos - begin runs the
    // substring to the end of the text.
    return signer.substr(begin, signer.find("object:", begin + 1) - begin);
}

std::string readFile(const std::string& path) {
    // A file that cannot be opened yields an empty string, which then fails the callers'
    // comparisons.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The part of "openssl cms -print" output that describes the signer.
std::string signerPart(const std::string& printed) {
    const auto at = printed.find("signerInfos:");
    // Empty when the print has no signer section.
    return at == std::string::npos ? std::string() : printed.substr(at);
}

class Pkcs7Sign : public ::testing::Test {
  protected:
    void SetUp() override {
        pki_ = TestPki::get();
        ASSERT_NE(pki_, nullptr) << "tests/fixtures/make-test-pki.sh failed";
        signCert_ = certificate("sign.der");
        ecCert_ = certificate("ec.der");
        // encKey_ belongs to another certificate; it serves only to provoke the key-mismatch
        // refusal.
        signKey_ = privateKey("sign.key");
        ecKey_ = privateKey("ec.key");
        encKey_ = privateKey("enc.key");
        // Every handle is checked before a test runs, so the tests can dereference them without
        // further checks.
        ASSERT_TRUE(signCert_ && ecCert_ && signKey_ && ecKey_ && encKey_);
    }

    CryptoHandlePtr certificate(const std::string& file) const { return test::certificateHandle(*pki_, file); }
    CryptoHandlePtr privateKey(const std::string& file) const { return test::privateKeyHandle(*pki_, file); }

    // Signs and writes the DER to the scratch file signed.der; returns the DER.
    std::string sign(const CryptoHandle* cert, const CryptoHandle* key, int flags, int selector,
                     const std::string& data, const CryptoHandle* store = nullptr) {
        // Only DER that encoded successfully is written; on any failure an empty string is
        // returned and the previous signed.der stays in place, so verify and printed describe the
        // output of the last successful sign.
        CryptoHandle* handle = nullptr;
        const int code =
            LxXCrypt_Sign(cert, key, store, asBytes(data).data(), data.size(), flags, selector, &handle);
        EXPECT_EQ(code, kOk);
        const CryptoHandlePtr signature(handle);
        OutputBuffer out;
        if (code != kOk || LxXCrypt_EncodeObject(signature.get(), HandleType::pkcs7, &out, 0, 0) != kOk)
            return {};
        // MallocBytes holds the encoded buffer so it is released when the helper returns.
        const MallocBytes owner(out.data);
        std::string der(reinterpret_cast<const char*>(out.data), out.length);
        test::writeFile(pki_->scratch("signed.der"), der);
        return der;
    }

    // The content openssl returns after verifying signed.der against the root.
    std::optional<std::string> verify(const std::string& detachedContent = {},
                                      bool supplySigner = false) const {
        // verify and printed always read scratch signed.der; openssl returns the content only when
        // the signature and the chain to root.pem both check.
        std::vector<std::string> arguments{"cms",     "-verify",
                                           "-inform", "DER",
                                           "-in",     pki_->scratch("signed.der").string(),
                                           "-CAfile", pki_->path("root.pem"),
                                           "-binary"};
        // Detached content is written to content.bin and passed with -content; an empty argument
        // means the content must be inside the message.
        if (!detachedContent.empty()) {
            test::writeFile(pki_->scratch("content.bin"), detachedContent);
            arguments.insert(arguments.end(), {"-content", pki_->scratch("content.bin").string()});
        }
        // For messages without certificates, sign.pem supplies the signer certificate.
        if (supplySigner) arguments.insert(arguments.end(), {"-certfile", pki_->path("sign.pem")});
        return openssl(arguments);
    }

    std::string printed() const {
        return openssl({"cms", "-cmsout", "-print", "-inform", "DER", "-in",
                        pki_->scratch("signed.der").string()})
            .value_or("");
    }

    const TestPki* pki_ = nullptr;
    CryptoHandlePtr signCert_, ecCert_, signKey_, ecKey_, encKey_;
};

// Covers RSA with PKCS#1 v1.5 and PSS, and EC, each with and without signed attributes; every DER
// must hold the exact digest and signature AlgorithmIdentifiers, and openssl must verify it and
// return the data.
TEST_F(Pkcs7Sign, everyDigestAndKeyGivesTheExactAlgorithmsAndVerifies) {
    struct Case {
        bool ec;
        int flags;
        int selector;
        const char* digestAlgorithm;
        const char* signatureAlgorithm;
    };
    const Case cases[] = {
        {false, 0, kHashSha256, kSha256Null, kRsaNull},
        {false, 0, kHashSha1, kSha1Null, kRsaNull},
        {false, 0, kHashSha1Alt, kSha1Null, kRsaNull},
        {false, 0, kHashMd5, kMd5Null, kRsaNull},
        {false, 0, kHashSha224, kSha224Null, kRsaNull},
        {false, kSignAttributes, kHashSha384, kSha384Null, kRsaNull},
        {false, 0, kHashSha512, kSha512Null, kRsaNull},
        {false, 0x7000'0000, 0x7F04, kSha256Null, kRsaNull}, // unknown high bits are ignored
        {false, 0, kHashPss | kHashSha256, kSha256Null, kPssSha256},
        {false, kSignAttributes, kHashPss | kHashSha256, kSha256Null, kPssSha256},
        {false, 0, kHashPss | kHashSha1, kSha1Null, kPssSha1},
        {false, kSignAttributes, kHashPss | kHashSha384, kSha384Null, kPssSha384},
        {true, 0, kHashSha256, kSha256Null, kEcdsaSha256Null},
        {true, kSignAttributes, kHashSha1, kSha1Null, kEcdsaSha1Null},
    };
    // Sixteen bytes including a zero and CRLF; verify passes -binary so the CRLF comes back
    // unchanged and the bytes compare exactly.
    const std::string data("signed \0 bytes\r\n", 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.ec ? "EC" : "RSA") << " flags " << std::hex << c.flags
                                        << " selector " << c.selector);
        const std::string der = c.ec ? sign(ecCert_.get(), ecKey_.get(), c.flags, c.selector, data)
                                     : sign(signCert_.get(), signKey_.get(), c.flags, c.selector, data);
        // The identifiers are matched in lower-case hex of the whole DER, so their count covers
        // every place they appear.
        const std::string hex = test::hexText(der);
        // once among the SignedData's digestAlgorithms, once in the SignerInfo
        EXPECT_EQ(occurrences(hex, c.digestAlgorithm), 2u);
        // followed by the signature's OCTET STRING (the certificate's key identifier is
        // followed by a BIT STRING)
        EXPECT_EQ(occurrences(hex, std::string(c.signatureAlgorithm) + "04"), 1u);
        EXPECT_EQ(verify(), data);
    }
}

// For a DSA key the digest becomes SHA-1 even though SHA-256 is requested, and the signature
// algorithm identifier has no parameters.
TEST_F(Pkcs7Sign, dsaKeySignsWithSha1WhateverTheSelectorAndWithoutParameter) {
    // A DSA holder of the fixture root, made here: the fixture PKI has none.
    const std::string params = pki_->scratch("dsa-params.pem").string();
    // The holder certificate is issued here by the fixture root for one day, so verify can chain
    // it to root.pem like the other signers.
    const std::string keyFile = pki_->scratch("dsa.key").string();
    const std::string request = pki_->scratch("dsa.csr").string();
    const std::string certFile = pki_->scratch("dsa.der").string();
    ASSERT_TRUE(openssl(
        {"genpkey", "-genparam", "-algorithm", "DSA", "-pkeyopt", "dsa_paramgen_bits:1024", "-out", params}));
    ASSERT_TRUE(openssl({"genpkey", "-paramfile", params, "-out", keyFile}));
    ASSERT_TRUE(openssl({"req", "-new", "-key", keyFile, "-subj", "/CN=DSA Holder", "-out", request}));
    ASSERT_TRUE(openssl({"x509", "-req", "-in", request, "-CA", pki_->path("root.pem"), "-CAkey",
                         pki_->path("root.key"), "-days", "1", "-outform", "DER", "-out", certFile}));
    const std::string der = readFile(certFile);
    CryptoHandle* handle = nullptr;
    ASSERT_EQ(LxXCrypt_DecodeObject(HandleType::certificate, asBytes(der).data(), der.size(), 0, &handle),
              kOk);
    const CryptoHandlePtr dsaCert(handle);
    const std::string keyPem = readFile(keyFile);
    // The key exists only in this scratch file, so it is read from memory with OpenSSL's PEM
    // reader and wrapped as a private-key handle.
    const BioPtr bio(BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
    ASSERT_NE(key, nullptr);
    const CryptoHandlePtr dsaKey(makeCryptoHandle(HandleType::privateKey, key));

    const std::string hex =
        test::hexText(sign(dsaCert.get(), dsaKey.get(), kSignAttributes, kHashSha256, "data"));
    EXPECT_EQ(occurrences(hex, kSha1Null), 2u);
    // One bare DSA identifier followed by an OCTET STRING, the same layout as the other
    // signatures' identifiers.
    EXPECT_EQ(occurrences(hex, std::string(kDsaBare) + "04"), 1u);
    EXPECT_EQ(verify(), "data");
}

TEST_F(Pkcs7Sign, optionBitsControlAttributesContentAndCertificates) {
    const std::string data = "the content";

    // Flags 0: the content is embedded (its dump starts with the bytes of "the"), the signer
    // certificate is included, the SignerInfo has version 1 with issuer and serial number, and
    // there are no signed attributes.
    sign(signCert_.get(), signKey_.get(), 0, kHashSha256, data);
    std::string print = printed();
    EXPECT_NE(print.find("eContent: \n        0000 - 74 68 65"), std::string::npos) << print;
    EXPECT_NE(print.find("d.certificate:"), std::string::npos);
    std::string signer = signerPart(print);
    EXPECT_NE(signer.find("version: 1\n        d.issuerAndSerialNumber:"), std::string::npos) << signer;
    EXPECT_NE(signer.find("signedAttrs:\n          <ABSENT>"), std::string::npos);
    EXPECT_EQ(verify(), data);

    // kSignAttributes adds contentType, signingTime, messageDigest and the capabilities.
    sign(signCert_.get(), signKey_.get(), kSignAttributes, kHashSha256, data);
    signer = signerPart(printed());
    EXPECT_NE(signer.find("object: contentType (1.2.840.113549.1.9.3)\n            set:\n              "
                          "OBJECT:pkcs7-data"),
              std::string::npos)
        << signer;
    EXPECT_NE(attributeText(signer, "signingTime").find("UTCTIME:"), std::string::npos) << signer;
    EXPECT_NE(attributeText(signer, "messageDigest").find("OCTET STRING:"), std::string::npos);
    // the capabilities in their fixed order, with the RC2 key lengths 128, 64 and 40
    EXPECT_EQ(capabilitiesListed(signer), "des-ede3-cbc rc2-cbc 80 rc2-cbc 40 des-cbc rc2-cbc 28 ");
    EXPECT_EQ(verify(), data);

    // kSignDetached drops the content, so openssl verifies only when it is given the content
    // separately.
    sign(signCert_.get(), signKey_.get(), kSignAttributes | kSignDetached, kHashSha256, data);
    EXPECT_NE(printed().find("eContent: <ABSENT>"), std::string::npos);
    EXPECT_EQ(verify(), std::nullopt) << "verifies without its content";
    EXPECT_EQ(verify(data), data);

    // kSignNoCertificates leaves out the certificate set, and openssl needs sign.pem to find the
    // signer.
    sign(signCert_.get(), signKey_.get(), kSignNoCertificates, kHashSha256, data);
    EXPECT_NE(printed().find("certificates:\n      <ABSENT>"), std::string::npos);
    EXPECT_EQ(verify(), std::nullopt) << "verifies without the signer's certificate";
    EXPECT_EQ(verify({}, true), data);
}

// With kSignAddChain the store supplies the issuer chain, placed after the signer certificate;
// kSignNoCertificates leaves out both.
TEST_F(Pkcs7Sign, chainFromTheStoreFollowsTheSignerUnlessCertificatesAreOff) {
    // The X509_STORE is owned here; storeHandle only points at it and is not a CryptoHandlePtr, so
    // nothing else frees it.
    const std::unique_ptr<X509_STORE, Free<X509_STORE_free>> store(X509_STORE_new());
    ASSERT_EQ(X509_STORE_load_file(store.get(), pki_->path("root.pem").c_str()), 1);
    const CryptoHandle storeHandle{HandleType::store, store.get(), nullptr, nullptr};

    sign(signCert_.get(), signKey_.get(), kSignAddChain, kHashSha256, "data", &storeHandle);
    const auto certificates = openssl(
        {"pkcs7", "-inform", "DER", "-in", pki_->scratch("signed.der").string(), "-print_certs", "-noout"});
    ASSERT_TRUE(certificates);
    const auto holder = certificates->find("CN = Test Holder");
    const auto root = certificates->find("subject=C = ZZ, O = Kora Test Agency, CN = Kora Test Root CA");
    // The holder's subject must appear before the root's.
    EXPECT_TRUE(holder != std::string::npos && root != std::string::npos && holder < root) << *certificates;

    sign(signCert_.get(), signKey_.get(), kSignAddChain | kSignNoCertificates, kHashSha256, "data",
         &storeHandle);
    EXPECT_NE(printed().find("certificates:\n      <ABSENT>"), std::string::npos);
}

TEST_F(Pkcs7Sign, refusedSelectorsKeysAndHandlesGiveTheirCodes) {
    // Reuses the signing certificate's object under the certificate type, to pass a handle of the
    // wrong type as the store without owning a second object.
    const CryptoHandle wrongStore{HandleType::certificate, signCert_->object, nullptr, nullptr};
    struct Case {
        const char* what;
        const CryptoHandle* cert;
        const CryptoHandle* key;
        const CryptoHandle* store;
        int flags;
        int selector;
        int code;
    };
    // MD5 is refused as an argument with PSS and with EC keys, while PSS with an EC key gets as
    // far as signing and fails as kSignFailed. A key that does not match the certificate gives
    // kSignInvalidArgument, and kSignAddChain needs a handle of the store type.
    const Case cases[] = {
        {"selector 7", signCert_.get(), signKey_.get(), nullptr, 0, 7, kBadArgument},
        {"selector 15", signCert_.get(), signKey_.get(), nullptr, 0, 0x0F, kBadArgument},
        {"MD5 with PSS", signCert_.get(), signKey_.get(), nullptr, 0, kHashPss | kHashMd5, kBadArgument},
        {"MD5 with EC", ecCert_.get(), ecKey_.get(), nullptr, 0, kHashMd5, kBadArgument},
        {"PSS with EC", ecCert_.get(), ecKey_.get(), nullptr, 0, kHashPss | kHashSha256, kSignFailed},
        {"key of another certificate", signCert_.get(), encKey_.get(), nullptr, 0, kHashSha256,
         kSignInvalidArgument},
        {"chain without store", signCert_.get(), signKey_.get(), nullptr, kSignAddChain, kHashSha256,
         kBadArgument},
        {"chain from a certificate", signCert_.get(), signKey_.get(), &wrongStore, kSignAddChain, kHashSha256,
         kWrongHandleType},
        {"no certificate", nullptr, signKey_.get(), nullptr, 0, kHashSha256, kBadArgument},
        {"certificate as key", signCert_.get(), signCert_.get(), nullptr, 0, kHashSha256, kWrongHandleType},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CryptoHandle* handle = nullptr;
        EXPECT_EQ(
            LxXCrypt_Sign(c.cert, c.key, c.store, asBytes("data").data(), 4, c.flags, c.selector, &handle),
            c.code);
        // No refusal hands out a handle.
        EXPECT_EQ(handle, nullptr);
    }
    // A null output pointer is refused even when every other argument is valid.
    EXPECT_EQ(
        LxXCrypt_Sign(signCert_.get(), signKey_.get(), nullptr, asBytes("data").data(), 4, 0, 4, nullptr),
        kBadArgument);
}

// Each failure is logged with OpenSSL's reason code and text or, for a missing handle, with the
// handle's name.
TEST_F(Pkcs7Sign, failuresAreLoggedWithTheirReasonCode) {
    test::LogCapture log;
    ASSERT_TRUE(log.enabled());
    CryptoHandle* handle = nullptr;
    EXPECT_EQ(
        LxXCrypt_Sign(signCert_.get(), signKey_.get(), nullptr, asBytes("data").data(), 4, 0, 7, &handle),
        kBadArgument);
    EXPECT_TRUE(logged(log.text(), "LxXCrypt_Sign PKCS7_sign 109 'unknown digest type'", "'")) << log.text();
    EXPECT_EQ(
        LxXCrypt_Sign(signCert_.get(), encKey_.get(), nullptr, asBytes("data").data(), 4, 0, 4, &handle),
        kSignInvalidArgument);
    EXPECT_TRUE(
        logged(log.text(), "LxXCrypt_Sign PKCS7_sign 127 'private key does not match certificate'", "'"));
    EXPECT_EQ(LxXCrypt_Sign(signCert_.get(), signKey_.get(), nullptr, asBytes("data").data(), 4,
                            kSignAddChain, 4, &handle),
              kBadArgument);
    EXPECT_TRUE(logged(log.text(), "LxXCrypt_Sign hStore 8 is NULL", "NULL"));
}

// Signs 300 bytes with attributes so the result spans several lines; every line but the last must
// hold exactly 64 base64 characters, the text must end with a line feed, and its decoded DER must
// verify.
TEST_F(Pkcs7Sign, textFormIsBase64OfTheDerInLinesOf64) {
    const std::string data(300, 'x');
    OutputBuffer out;
    ASSERT_EQ(LxXCrypt_SignToBase64(signCert_.get(), signKey_.get(), nullptr, asBytes(data).data(),
                                    data.size(), kSignAttributes, kHashSha256, &out),
              kOk);
    const MallocBytes owner(out.data);
    const std::string text(reinterpret_cast<const char*>(out.data), out.length);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::istringstream lines(text);
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);)
        all.push_back(line);
    ASSERT_FALSE(all.empty());
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(
            all[i].find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
        if (i + 1 < all.size())
            EXPECT_EQ(all[i].size(), 64u) << i;
        else
            EXPECT_LE(all[i].size(), 64u);
    }
    Bytes der;
    // Every line holds only base64 characters, so there are no armour lines, yet
    // base64DecodeArmoured still reads the text back into DER.
    ASSERT_EQ(base64DecodeArmoured(text, kPkcs7Label, der), kOk);
    test::writeFile(pki_->scratch("signed.der"), std::string(der.begin(), der.end()));
    EXPECT_EQ(verify(), data);

    // The refusals of LxXCrypt_Sign carry over: selector 7 and a null output are both
    // kBadArgument.
    EXPECT_EQ(LxXCrypt_SignToBase64(signCert_.get(), signKey_.get(), nullptr, asBytes(data).data(),
                                    data.size(), 0, 7, &out),
              kBadArgument);
    EXPECT_EQ(LxXCrypt_SignToBase64(signCert_.get(), signKey_.get(), nullptr, asBytes(data).data(),
                                    data.size(), 0, kHashSha256, nullptr),
              kBadArgument);
}

} // namespace
} // namespace kora::component
