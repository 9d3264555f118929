// Names of signature and digest algorithms of certificates and SignedData.
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/pkcs7.h>

#include "../../../fixtures/CertificateBuilder.h"
#include "TestPki.h"
#include "LxXCrypt/CertQueries.h"
#include "component/ComponentCodes.h"

namespace kora::component {
namespace {

using test::TestPki;

CryptoHandlePtr pkcs7Handle(const std::string& der) {
    CryptoHandle* handle = nullptr;
    if (LxXCrypt_DecodeObject(HandleType::pkcs7, reinterpret_cast<const std::uint8_t*>(der.data()),
                              der.size(), 0, &handle) != kOk)
        return nullptr;
    return CryptoHandlePtr(handle);
}

TEST(CertQuerySignature, certificateAlgorithmIsTheShortNameOfTheOuterSignature) {
    ASSERT_NE(TestPki::get(), nullptr);
    std::string name;
    ASSERT_EQ(LxXCrypt_CertGetSignatureAlgorithm(
                  test::certificateHandle(TestPki::get()->read("ec.pem")).get(), name),
              kOk);
    EXPECT_EQ(name, "RSA-SHA256"); // an EC key, signed by the RSA root

    test::CertificateBuilder builder;
    const auto selfSigned = test::certificateHandle(builder.der(EVP_sha384()));
    ASSERT_EQ(LxXCrypt_CertGetSignatureAlgorithm(selfSigned.get(), name), kOk);
    EXPECT_EQ(name, "ecdsa-with-SHA384");
}

// Digest names of the signers in the order of the encoding (a SET OF, sorted by DER),
// as openssl prints them: "sha384" -> "SHA384".
std::vector<std::string> signerDigestsFromOpenssl(const std::filesystem::path& der) {
    const auto text = test::openssl({"cms", "-cmsout", "-print", "-inform", "DER", "-in", der.string()});
    std::vector<std::string> names;
    if (!text) return names;
    for (auto at = text->find("digestAlgorithm: "); at != std::string::npos;
         at = text->find("digestAlgorithm: ", at + 1)) {
        const auto start = text->find("algorithm: ", at + 17) + 11;
        std::string name = text->substr(start, text->find(' ', start) - start);
        for (auto& c : name)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        names.push_back(name);
    }
    return names;
}

TEST(CertQuerySignature, signerDigestIsChosenByIndex) {
    // Two signers with different digests, so that a wrong index shows.
    test::CertificateBuilder first;
    test::CertificateBuilder second;
    first.der();
    second.der();
    const std::unique_ptr<BIO, Free<BIO_free>> data(BIO_new_mem_buf("content", 7));
    const Pkcs7Ptr p7(PKCS7_sign(nullptr, nullptr, nullptr, nullptr, PKCS7_PARTIAL));
    ASSERT_TRUE(p7);
    ASSERT_NE(PKCS7_sign_add_signer(p7.get(), first.get(), first.key(), EVP_sha384(), 0), nullptr);
    ASSERT_NE(PKCS7_sign_add_signer(p7.get(), second.get(), second.key(), EVP_sha1(), 0), nullptr);
    ASSERT_EQ(PKCS7_final(p7.get(), data.get(), PKCS7_BINARY), 1);
    unsigned char* out = nullptr;
    const int length = i2d_PKCS7(p7.get(), &out);
    const OpenSslBytes owner(out);
    const std::string der(reinterpret_cast<char*>(out), static_cast<std::size_t>(length));
    const auto signature = pkcs7Handle(der);
    ASSERT_TRUE(signature);
    ASSERT_NE(TestPki::get(), nullptr);
    const auto file = TestPki::get()->scratch("two-signers.der");
    test::writeFile(file, der);
    const auto digests = signerDigestsFromOpenssl(file);
    ASSERT_EQ(digests.size(), 2u);
    ASSERT_NE(digests[0], digests[1]);

    struct Case {
        int index;
        int expected;
        std::string name;
    };
    const Case cases[] = {
        {0, kOk, digests[0]},
        {1, kOk, digests[1]},
        {2, kSignerIndexOutOfRange, "untouched"}, // index == number of signers
        {-1, kSignerIndexOutOfRange, "untouched"},
    };
    for (const auto& c : cases) {
        std::string name = "untouched";
        EXPECT_EQ(LxXCrypt_SignatureGetAlgorithm(signature.get(), c.index, name), c.expected) << c.index;
        EXPECT_EQ(name, c.name) << c.index;
    }
}

TEST(CertQuerySignature, otherPkcs7TypesAreNotSignedData) {
    ASSERT_NE(TestPki::get(), nullptr);
    const auto data = TestPki::get()->scratch("data.txt");
    const auto enveloped = TestPki::get()->scratch("enveloped.der");
    test::writeFile(data, "content");
    ASSERT_TRUE(
        test::openssl({"cms", "-encrypt", "-in", data.string(), "-recip", TestPki::get()->path("enc.pem"),
                       "-outform", "DER", "-out", enveloped.string()}));
    std::ifstream in(enveloped, std::ios::binary);
    const auto signature = pkcs7Handle(std::string(std::istreambuf_iterator<char>(in), {}));
    ASSERT_TRUE(signature);
    std::string name;
    EXPECT_EQ(LxXCrypt_SignatureGetAlgorithm(signature.get(), 0, name), kNotSignedData);
}

} // namespace
} // namespace kora::component
