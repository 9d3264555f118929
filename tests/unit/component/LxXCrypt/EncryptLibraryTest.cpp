// The library's encryption operations below the methods: the padding selectors of
// LxXCrypt_PublicEncrypt, argument checks of LxXCrypt_Encrypt, and the ciphers that need
// OpenSSL's legacy provider when it cannot be loaded.
#include <gtest/gtest.h>

#include <cstdlib>

#include "TestPki.h"
#include "component/ComponentCodes.h"
#include "LxXCrypt/CryptoHandle.h"
#include "LxXCrypt/Encryption.h"
#include "LxXCrypt/EncryptionMethods.h"
#include "VeltraUtil/OpenSslOwners.h"
#include "LxXCrypt/TextEncoding.h"

namespace kora::component {
namespace {

using test::openssl;
using test::TestPki;

class EncryptLibrary : public ::testing::Test {
  protected:
    void SetUp() override {
        pki_ = TestPki::get();
        ASSERT_NE(pki_, nullptr) << "tests/fixtures/make-test-pki.sh failed";
        const std::string der = pki_->read("enc.der");
        CryptoHandle* handle = nullptr;
        // With flags 0 the bytes are read as raw DER; text input needs kDecodeFromBase64, as the
        // handle coder tests show.
        ASSERT_EQ(LxXCrypt_DecodeObject(HandleType::certificate, asBytes(der).data(), der.size(), 0, &handle),
                  kOk);
        // The handle is adopted only after the ASSERT has passed, so a failed decode leaves
        // nothing owned and the test stops.
        certificate_.reset(handle);
        // The same local is reused as the out parameter for the public key; certificate_ already
        // owns the first object, so overwriting the pointer loses nothing.
        ASSERT_EQ(LxXCrypt_CertGetPublicKey(certificate_.get(), &handle), kOk);
        publicKey_.reset(handle);
    }
    const TestPki* pki_ = nullptr;
    CryptoHandlePtr certificate_, publicKey_;
};

TEST_F(EncryptLibrary, paddingSelectorsMatchWhatOpensslDecrypts) {
    struct Case {
        int padding;
        std::string data;
        std::vector<std::string> options;
    };
    // kPaddingOaep alone goes with the SHA-1 options, and OR-ing 4, 5 or 6 into it goes with
    // SHA-256, SHA-384 and SHA-512 as both the OAEP and the MGF1 digest, so each selector is
    // checked against the openssl options that must match it. The raw case is exactly 256 bytes,
    // the modulus size, and starts with a byte of 1 so the block's value stays below the 2048-bit
    // modulus.
    const Case cases[] = {
        {kPaddingPkcs1, "pkcs1", {"rsa_padding_mode:pkcs1"}},
        {kPaddingOaep, "oaep sha1", {"rsa_padding_mode:oaep", "rsa_oaep_md:sha1", "rsa_mgf1_md:sha1"}},
        {kPaddingOaep | 4,
         "oaep sha256",
         {"rsa_padding_mode:oaep", "rsa_oaep_md:sha256", "rsa_mgf1_md:sha256"}},
        {kPaddingOaep | 5,
         "oaep sha384",
         {"rsa_padding_mode:oaep", "rsa_oaep_md:sha384", "rsa_mgf1_md:sha384"}},
        {kPaddingOaep | 6,
         "oaep sha512",
         {"rsa_padding_mode:oaep", "rsa_oaep_md:sha512", "rsa_mgf1_md:sha512"}},
        {kPaddingRaw, std::string(1, '\x01') + std::string(255, 'r'), {"rsa_padding_mode:none"}},
    };
    for (const Case& c : cases) {
        // Labels any failure inside the loop with the padding selector being tried.
        SCOPED_TRACE(c.padding);
        OutputBuffer out;
        ASSERT_EQ(
            LxXCrypt_PublicEncrypt(publicKey_.get(), asBytes(c.data).data(), c.data.size(), c.padding, &out),
            kOk);
        // MallocBytes takes the allocated result before the length ASSERT, so a failing assertion
        // that leaves the test does not leave the buffer unowned.
        const MallocBytes block(out.data);
        // Every padding mode gives one 256-byte block, the size of the enc key's modulus.
        ASSERT_EQ(out.length, 256u);
        const auto file = pki_->scratch("block.bin");
        // The scratch file block.bin is overwritten on each pass, so only the current case's block
        // is decrypted.
        test::writeFile(file, std::string_view(reinterpret_cast<const char*>(out.data), out.length));
        std::vector<std::string> arguments{"pkeyutl", "-decrypt",   "-inkey", pki_->path("enc.key"),
                                           "-in",     file.string()};
        for (const std::string& option : c.options) {
            arguments.push_back("-pkeyopt");
            arguments.push_back(option);
        }
        // openssl yields an empty optional when decryption fails, which compares unequal to
        // c.data, so a wrong padding shows as a mismatch.
        EXPECT_EQ(openssl(arguments), c.data);
    }
    OutputBuffer out;
    // 0x20 is not a known selector and is refused as kBadArgument; a certificate handle where a
    // public key is needed gives kWrongHandleType.
    EXPECT_EQ(LxXCrypt_PublicEncrypt(publicKey_.get(), asBytes("x").data(), 1, 0x20, &out), kBadArgument);
    EXPECT_EQ(LxXCrypt_PublicEncrypt(certificate_.get(), asBytes("x").data(), 1, 0, &out), kWrongHandleType);
    // Neither refusal allocates, so out.data is still null.
    EXPECT_EQ(out.data, nullptr);
}

// Recipients must be certificate handles: a count of 0 or a null output is an argument error, a
// public-key handle in the list is a type error, and a null entry is an argument error.
TEST_F(EncryptLibrary, encryptChecksItsRecipientsAndOutput) {
    const std::string data = "data";
    const CryptoHandle* good[] = {certificate_.get()};
    const CryptoHandle* wrongType[] = {certificate_.get(), publicKey_.get()};
    const CryptoHandle* missing[] = {certificate_.get(), nullptr};
    OutputBuffer out;
    EXPECT_EQ(LxXCrypt_Encrypt(good, 0, asBytes(data).data(), data.size(), 0, 0, &out), kBadArgument);
    EXPECT_EQ(LxXCrypt_Encrypt(good, 1, asBytes(data).data(), data.size(), 0, 0, nullptr), kBadArgument);
    EXPECT_EQ(LxXCrypt_Encrypt(wrongType, 2, asBytes(data).data(), data.size(), 0, 0, &out),
              kWrongHandleType);
    EXPECT_EQ(LxXCrypt_Encrypt(missing, 2, asBytes(data).data(), data.size(), 0, 0, &out), kBadArgument);
    // No refusal allocates output.
    EXPECT_EQ(out.data, nullptr);
}

// In a fresh process whose OpenSSL finds no provider modules: the legacy ciphers are
// refused with 5004, the others still work. (No fixture: its set-up would load OpenSSL's
// providers before the test can hide them.)
TEST(EncryptLibraryAlone, withoutTheLegacyProviderDesAndRc4AreRefused) {
    // The threadsafe style runs the death-test statement in a newly started copy of the test
    // binary, so OpenSSL has loaded no providers when OPENSSL_MODULES is redirected.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const TestPki* pki = TestPki::get();
    ASSERT_NE(pki, nullptr) << "tests/fixtures/make-test-pki.sh failed";
    const std::string pem = pki->read("enc.pem");
    // The child points OPENSSL_MODULES at a scratch path before its first encryption and exits 0
    // only when DES and RC4 give kNotSupported and AES-256 gives kOk; the empty pattern accepts
    // any output on stderr.
    EXPECT_EXIT(
        {
            ::setenv("OPENSSL_MODULES", pki->scratch("no-modules").c_str(), 1);
            std::string cipher;
            const int des = methods::GPKI_EncryptByCert(pem, "data", kCipherDes, cipher);
            const int rc4 = methods::GPKI_EncryptByCert(pem, "data", kCipherRc4, cipher);
            const int aes = methods::GPKI_EncryptByCert(pem, "data", kCipherAes256, cipher);
            // exit, not _Exit: the child removes the scratch PKI it made.
            std::exit(des == kNotSupported && rc4 == kNotSupported && aes == kOk ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace kora::component
