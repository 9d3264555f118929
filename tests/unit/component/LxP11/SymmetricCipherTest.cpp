/*
 * Checks that the token's AES and 3DES ciphers agree with OpenSSL run on the same key value, read
 * from the token's key files, in both directions, and that an init whose selector belongs to
 * another key type fails with 9023. For each case, the token encrypts and software decrypts the
 * result, then software encrypts and the token decrypts. Both sides share the key record's IV,
 * which is set before the token init.
 */
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "LxP11/LxP11Codes.h"
#include "VeltraUtil/OpenSslOwners.h"
#include "TokenFixture.h"

namespace {

using namespace kora::p11;
using kora::test::objectRecord;
using kora::test::OpenToken;

using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, kora::Free<EVP_CIPHER_CTX_free>>;

// Reads the whole file as bytes; a file that cannot be opened gives empty bytes.
Bytes fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The same cipher in software, from the key's known value.
Bytes softwareCipher(const EVP_CIPHER* cipher, bool padding, const Bytes& key, const Bytes& iv,
                     const Bytes& input, bool encrypt) {
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    // ECB cases pass an empty IV, which becomes nullptr. Any failure returns empty bytes, so it
    // shows up as a mismatch against the non-empty plain text.
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data(),
                          encrypt) != 1)
        return {};
    // With padding off, the input must be a whole number of blocks, or Final fails and the result
    // is empty.
    EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0);
    // The 32 spare bytes hold the one padding block that can be added, for example 37 bytes under
    // AES-CBC-PAD becoming 48.
    Bytes out(input.size() + 32);
    int length = 0;
    int finalLength = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &length, input.data(), static_cast<int>(input.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + length, &finalLength) != 1)
        return {};
    // Trims to the bytes that Update and Final actually wrote.
    out.resize(static_cast<std::size_t>(length + finalLength));
    return out;
}

// Init, one Update and Final on the token.
int tokenCipher(P11Session& session, P11Object& key, int selector, const Bytes& input, bool encrypt,
                Bytes* out) {
    // A failing init returns its code at once and leaves out untouched.
    const int init =
        encrypt ? LxXP11_EncryptInit(&session, &key, selector) : LxXP11_DecryptInit(&session, &key, selector);
    if (init != 0) return init;
    // length goes in as the buffer's capacity and comes back as the bytes Update wrote.
    out->assign(input.size() + 32, 0);
    CK_ULONG length = out->size();
    int code = encrypt ? LxXP11_EncryptUpdate(&session, input.data(), input.size(), out->data(), &length)
                       : LxXP11_DecryptUpdate(&session, input.data(), input.size(), out->data(), &length);
    if (code != 0) return code;
    // Final gets only the capacity left after Update's output.
    CK_ULONG finalLength = out->size() - length;
    code = encrypt ? LxXP11_EncryptFinal(&session, out->data() + length, &finalLength)
                   : LxXP11_DecryptFinal(&session, out->data() + length, &finalLength);
    // Resized even when Final failed; the returned code carries the failure.
    out->resize(length + finalLength);
    return code;
}

using SymmetricCipherTest = kora::test::SoftHsmTest;

TEST_F(SymmetricCipherTest, tokenCiphersAgreeWithSoftwareInBothDirections) {
    OpenToken token;
    ASSERT_TRUE(token.open(kora::test::SoftHsmTokens::kVariantsToken, true));
    const Bytes aesKey = fileBytes(tokens_->file("aes256.key"));
    const Bytes des3Key = fileBytes(tokens_->file("des3.key"));
    // 32 bytes is 2 AES blocks and 4 3DES blocks. The 37 bytes below pad to 48 under AES and to 40
    // under 3DES.
    const Bytes blocks(32, 0x3c); // a whole number of blocks for both ciphers
    const Bytes uneven(37, 0x3c); // for the padding modes
    struct Case {
        ObjectKind kind;
        const char* label;
        int selector;
        const EVP_CIPHER* cipher;
        bool padding;
        std::size_t ivLength;
    };
    // ivLength is 0 for ECB and one block otherwise: 16 for AES, 8 for 3DES.
    const Case cases[] = {
        {ObjectKind::aesKey, "aes", kCipherAesEcb, EVP_aes_256_ecb(), false, 0},
        {ObjectKind::aesKey, "aes", kCipherAesCbc, EVP_aes_256_cbc(), false, 16},
        {ObjectKind::aesKey, "aes", kCipherAesCbcPad, EVP_aes_256_cbc(), true, 16},
        {ObjectKind::des3Key, "des3", kCipherDes3Ecb, EVP_des_ede3_ecb(), false, 0},
        {ObjectKind::des3Key, "des3", kCipherDes3CbcPad, EVP_des_ede3_cbc(), true, 8},
    };
    for (const Case& c : cases) {
        // Tags failures with the selector, because the labels repeat across cases.
        SCOPED_TRACE(c.selector);
        P11Object key = objectRecord(c.kind, c.label);
        ASSERT_EQ(LxXP11_ReadObject(&token.session, &key), 0);
        EXPECT_TRUE(key.values->secretValue.empty()) << "the key is sensitive: only its CKA_ID is kept";
        EXPECT_FALSE(key.values->id.empty());
        // The IV is set on the record after the read so that the token init and the software
        // cipher use the same 0xa5 bytes.
        key.values->iv.assign(c.ivLength, 0xa5);
        const Bytes& value = c.kind == ObjectKind::aesKey ? aesKey : des3Key;
        const Bytes& plain = c.padding ? uneven : blocks;

        Bytes encrypted;
        ASSERT_EQ(tokenCipher(token.session, key, c.selector, plain, true, &encrypted), 0);
        // Token encrypts, software decrypts.
        EXPECT_EQ(softwareCipher(c.cipher, c.padding, value, key.values->iv, encrypted, false), plain);
        Bytes decrypted;
        // Software encrypts, token decrypts.
        ASSERT_EQ(tokenCipher(token.session, key, c.selector,
                              softwareCipher(c.cipher, c.padding, value, key.values->iv, plain, true), false,
                              &decrypted),
                  0);
        EXPECT_EQ(decrypted, plain);
    }
}

// The records are built but not read from the token before each init.
TEST_F(SymmetricCipherTest, selectorOfAnotherKeyTypeIsRefused) {
    OpenToken token;
    ASSERT_TRUE(token.open(kora::test::SoftHsmTokens::kVariantsToken, true));
    P11Object aes = objectRecord(ObjectKind::aesKey, "aes");
    EXPECT_EQ(LxXP11_EncryptInit(&token.session, &aes, kCipherDes3Cbc), 9023);
    P11Object certificate = objectRecord(ObjectKind::certificate, "cert1");
    EXPECT_EQ(LxXP11_DecryptInit(&token.session, &certificate, kCipherAesCbc), 9023);
}

} // namespace
