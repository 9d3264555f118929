// Raw signatures with the fixture's software keys, checked with openssl pkeyutl.
#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "component/ComponentCodes.h"
#include "LxXCrypt/CryptoHandle.h"
#include "VeltraUtil/OpenSslOwners.h"
#include "LxXCrypt/PureSign.h"
#include "PkiHandles.h"
#include "TestPki.h"

namespace {

using namespace kora::component;
using kora::test::TestPki;

using kora::test::privateKeyHandle;

// Hashes the text with the given digest into a buffer sized by EVP_MD_get_size, so for EVP_sha256
// it returns 32 bytes, which is the length the SHA-256 signing cases below expect.
Bytes digestOf(const std::string& text, const EVP_MD* md) {
    Bytes digest(static_cast<std::size_t>(EVP_MD_get_size(md)));
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &length, md, nullptr);
    return digest;
}

// Fixture for the raw-signature tests; each test needs the shared fixture PKI and stops in SetUp
// when it is absent.
class PureSign : public testing::Test {
protected:
    void SetUp() override {
        pki_ = TestPki::get();
        // The ASSERT ends the test in SetUp, so no test body dereferences a null pki_.
        ASSERT_NE(pki_, nullptr);
    }
    // openssl pkeyutl -verify of the signature over `input` with the certificate's key.
    bool opensslVerifies(const char* certificate, const Bytes& input, const Bytes& signature,
                         std::vector<std::string> options) {
        // pkeyutl reads both the data and the signature from files, so each call writes them to
        // the same two scratch names and overwrites the previous pair.
        const auto in = pki_->scratch("input.bin");
        const auto sig = pki_->scratch("signature.bin");
        kora::test::writeFile(in, std::string(input.begin(), input.end()));
        kora::test::writeFile(sig, std::string(signature.begin(), signature.end()));
        std::vector<std::string> arguments = {"pkeyutl", "-verify", "-certin", "-inkey", pki_->path(certificate),
                                              "-in", in.string(), "-sigfile", sig.string()};
        // Padding mode, digest and salt length options go after the fixed verify arguments, so one
        // helper serves PKCS#1, PSS and ECDSA.
        arguments.insert(arguments.end(), options.begin(), options.end());
        const auto output = kora::test::openssl(arguments);
        // A command that gives no output counts as not verified; otherwise success is read from
        // pkeyutl's printed message.
        return output && output->find("Signature Verified Successfully") != std::string::npos;
    }
    const TestPki* pki_ = nullptr;
};

TEST_F(PureSign, rsaDigestInfoSignaturesVerify) {
    const auto key = privateKeyHandle(*pki_, "sign.key");
    ASSERT_TRUE(key);
    const Bytes digest = digestOf("to be signed", EVP_sha256());
    Bytes signature;
    // Selector 4 is given the 32-byte SHA-256 digest rather than the text, and pkeyutl is told
    // digest:sha256, so the signature is checked as a PKCS#1 v1.5 signature over a SHA-256
    // DigestInfo.
    ASSERT_EQ(LxXCrypt_PureSign(key.get(), digest.data(), digest.size(), 4, signature), kOk);
    EXPECT_TRUE(opensslVerifies("sign.pem", digest, signature, {"-pkeyopt", "digest:sha256"}));

    // Hashing inside gives the same signature (PKCS#1 v1.5 is deterministic).
    const std::string data = "to be signed";
    Bytes hashedInside;
    // With kPureSignHashData set, LxXCrypt_PureSign hashes the text itself; because PKCS#1 v1.5
    // padding is fixed, the result must equal the signature over the precomputed digest byte for
    // byte.
    ASSERT_EQ(LxXCrypt_PureSign(key.get(), reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                                kPureSignHashData | 4, hashedInside),
              kOk);
    EXPECT_EQ(hashedInside, signature);
}

TEST_F(PureSign, pssAndEcdsaSignaturesVerify) {
    const auto rsa = privateKeyHandle(*pki_, "sign.key");
    const auto ec = privateKeyHandle(*pki_, "ec.key");
    ASSERT_TRUE(rsa && ec);
    const Bytes digest = digestOf("pss", EVP_sha256());
    Bytes signature;
    // With selector 0x84 on the RSA key, the test expects a signature that verifies as PSS with
    // SHA-256 and a 32-byte salt; PSS salts are random, so it is only verified, never compared.
    ASSERT_EQ(LxXCrypt_PureSign(rsa.get(), digest.data(), digest.size(), 0x84, signature), kOk);
    EXPECT_TRUE(opensslVerifies("sign.pem", digest, signature,
                                {"-pkeyopt", "rsa_padding_mode:pss", "-pkeyopt", "digest:sha256", "-pkeyopt",
                                 "rsa_pss_saltlen:32"}));
    // The same selector 4 on the EC key gives an ECDSA signature that pkeyutl checks with no extra
    // options; the signature buffer is reused from the PSS call.
    ASSERT_EQ(LxXCrypt_PureSign(ec.get(), digest.data(), digest.size(), 4, signature), kOk);
    EXPECT_TRUE(opensslVerifies("ec.pem", digest, signature, {}));
}

TEST_F(PureSign, badSelectorsLengthsAndHandlesAreRefused) {
    const auto key = privateKeyHandle(*pki_, "sign.key");
    ASSERT_TRUE(key);
    const Bytes digest = digestOf("x", EVP_sha256());
    Bytes signature;
    // A length one byte short of the 32-byte digest, selector 7 and a null handle are each refused
    // as a bad argument.
    EXPECT_EQ(LxXCrypt_PureSign(key.get(), digest.data(), digest.size() - 1, 4, signature), kBadArgument);
    EXPECT_EQ(LxXCrypt_PureSign(key.get(), digest.data(), digest.size(), 7, signature), kBadArgument);
    EXPECT_EQ(LxXCrypt_PureSign(nullptr, digest.data(), digest.size(), 4, signature), kBadArgument);
    // A certificate handle is decoded from the PEM text with kDecodeFromBase64 so that signing
    // with a handle that holds no private key fails on handle type, not on arguments.
    CryptoHandle* certificate = nullptr;
    const std::string pem = pki_->read("sign.pem");
    ASSERT_EQ(LxXCrypt_DecodeObject(HandleType::certificate, reinterpret_cast<const std::uint8_t*>(pem.data()),
                                    pem.size(), kDecodeFromBase64, &certificate),
              kOk);
    // owner frees the decoded certificate when the test ends, while the raw pointer is still
    // passed to LxXCrypt_PureSign.
    const CryptoHandlePtr owner(certificate);
    EXPECT_EQ(LxXCrypt_PureSign(certificate, digest.data(), digest.size(), 4, signature), kWrongHandleType);
}

} // namespace
