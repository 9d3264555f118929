/*
 * Checks that a token object record becomes an OpenSSL key whose private operations run on the
 * SoftHSM test token. Each fixture test opens the test token logged in, reads a record by kind and
 * label, and bridges it into a crypto handle. The helpers sign or verify one fixed message with
 * SHA-256, so token output can be checked against public keys from the test PKI certificates, the
 * OpenSSL command line or a software EC peer. The last tests check refusals: a key used after its
 * session is closed, and records whose kind, curve or point makes no key.
 */
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "LxP11/LxP11Codes.h"
#include "component/ComponentCodes.h"
#include "VeltraUtil/OpenSslOwners.h"
#include "TestPki.h"
#include "TokenFixture.h"

namespace {

using namespace kora::p11;
using kora::component::CryptoHandlePtr;
using kora::EvpPkeyCtxPtr;
using kora::EvpPkeyPtr;
using kora::test::objectRecord;
using kora::test::OpenToken;

using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, kora::Free<EVP_MD_CTX_free>>;

// Twelve bytes, short enough for one RSA block under both PKCS#1 v1.5 and OAEP padding, so the
// same message serves for signing and for encryption.
const Bytes kMessage = {'t', 'o', ' ', 'b', 'e', ' ', 's', 'i', 'g', 'n', 'e', 'd'};

// Reads the whole PEM file, parses its certificate and returns that certificate's public key,
// which the returned pointer owns. A missing file or bad PEM gives an empty pointer, which most
// tests catch with ASSERT_TRUE.
EvpPkeyPtr certificateKey(const std::string& pemPath) {
    std::ifstream in(pemPath);
    const std::string pem(std::istreambuf_iterator<char>(in), {});
    kora::BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    kora::X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    return EvpPkeyPtr(cert ? X509_get_pubkey(cert.get()) : nullptr);
}

// The handle's object field is used as an EVP_PKEY. The pointer is not owned here, so callers use
// it only while they hold the handle.
EVP_PKEY* keyOf(const CryptoHandlePtr& handle) {
    return static_cast<EVP_PKEY*>(handle->object);
}

// Signs with EVP_DigestSign; padding 0 leaves the key's default.
Bytes digestSign(EVP_PKEY* key, int padding, int saltLength = 0) {
    // Any failed step returns an empty vector, which the tests read as a failed signature.
    MdCtxPtr md(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    // The pctx filled in here belongs to the digest context and is released with it, so it is
    // never freed on its own.
    if (EVP_DigestSignInit(md.get(), &pctx, EVP_sha256(), nullptr, key) != 1) return {};
    // RSA_PKCS1_PSS_PADDING and the RSA_PSS_SALTLEN_* values are set only when asked for; EC keys
    // are always passed 0 here, because an EC context takes no padding.
    if (padding != 0 && EVP_PKEY_CTX_set_rsa_padding(pctx, padding) != 1) return {};
    if (padding == RSA_PKCS1_PSS_PADDING && EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, saltLength) != 1)
        return {};
    std::size_t length = 0;
    // The first call, with a null buffer, gives the largest possible length. The second call may
    // write fewer bytes, as a DER ECDSA signature can, so the vector is shrunk to the real length.
    if (EVP_DigestSign(md.get(), nullptr, &length, kMessage.data(), kMessage.size()) != 1) return {};
    Bytes signature(length);
    if (EVP_DigestSign(md.get(), signature.data(), &length, kMessage.data(), kMessage.size()) != 1) return {};
    signature.resize(length);
    return signature;
}

// Unlike digestSign, a failure to set padding or salt is ignored here. The result is true only
// when EVP_DigestVerify returns 1; both a bad signature (0) and an error (negative) give false.
bool digestVerify(EVP_PKEY* key, const Bytes& signature, int padding, int saltLength = 0) {
    MdCtxPtr md(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    if (EVP_DigestVerifyInit(md.get(), &pctx, EVP_sha256(), nullptr, key) != 1) return false;
    if (padding != 0) EVP_PKEY_CTX_set_rsa_padding(pctx, padding);
    if (padding == RSA_PKCS1_PSS_PADDING) EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, saltLength);
    return EVP_DigestVerify(md.get(), signature.data(), signature.size(), kMessage.data(), kMessage.size()) ==
           1;
}

class KeyBridgeTest : public kora::test::SoftHsmTest {
  protected:
    void SetUp() override {
        kora::test::SoftHsmTest::SetUp();
        // If the base fixture skipped the test or failed, the token is not opened and the test
        // body ends on its own asserts.
        if (IsSkipped() || HasFatalFailure()) return;
        // The second argument logs in, because the private keys bridged below cannot be read
        // otherwise.
        ASSERT_TRUE(token_.open(kora::test::SoftHsmTokens::kToken, true));
    }

    // Reads the record's attributes first and then converts it. Either step failing returns an
    // empty pointer, so each test stops at its ASSERT_TRUE(key).
    CryptoHandlePtr bridged(ObjectKind kind, const char* label) {
        P11Object record = objectRecord(kind, label);
        if (LxXP11_ReadObject(&token_.session, &record) != 0) return nullptr;
        kora::component::CryptoHandle* handle = nullptr;
        if (LxXP11Crypt_P11ToKeyHandle(&token_.session, &record, 0, &handle) != 0) return nullptr;
        // After a successful conversion the record no longer holds its values; the key has taken
        // them.
        EXPECT_FALSE(record.values) << "the values went to the key";
        // From here the caller owns the handle, and it is released when the pointer goes.
        return CryptoHandlePtr(handle);
    }

    // Secret keys of the session (CKA_TOKEN false), as an ECDH derivation makes them.
    CK_ULONG derivedObjects() {
        CK_OBJECT_CLASS secretClass = CKO_SECRET_KEY;
        CK_BBOOL sessionObject = CK_FALSE;
        // The search matches only objects that are secret keys and not token objects. After an
        // ECDH derivation on the token the count should be zero.
        CK_ATTRIBUTE search[] = {{CKA_CLASS, &secretClass, sizeof secretClass},
                                 {CKA_TOKEN, &sessionObject, sizeof sessionObject}};
        CK_OBJECT_HANDLE handles[kMaxObjects];
        CK_ULONG found = 0;
        // handles has room for kMaxObjects matches; found reports how many the search returned.
        EXPECT_EQ(LxXP11_FindObject(&token_.session, search, 2, handles, &found), 0);
        return found;
    }

    // Holds the session that every bridged key uses, so the session stays open for the whole test
    // unless a test closes it.
    OpenToken token_;
};

TEST_F(KeyBridgeTest, rsaSignaturesMadeOnTheTokenVerifyWithTheCertificateKey) {
    const CryptoHandlePtr key = bridged(ObjectKind::privateKey, "sign");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->type, kora::component::HandleType::privateKey);
    const EvpPkeyPtr certKey = certificateKey(tokens_->pki("sign.pem"));
    ASSERT_TRUE(certKey);
    struct Case {
        const char* name;
        int padding;
        int saltLength;
    };
    // Verification uses the same salt setting as signing, so the verifier expects exactly the salt
    // length the token used.
    const Case cases[] = {
        {"pkcs1", RSA_PKCS1_PADDING, 0},
        {"pssSaltOfDigestLength", RSA_PKCS1_PSS_PADDING, RSA_PSS_SALTLEN_DIGEST},
        {"pssLongestSalt", RSA_PKCS1_PSS_PADDING, RSA_PSS_SALTLEN_MAX},
    };
    for (const Case& c : cases) {
        const Bytes signature = digestSign(keyOf(key), c.padding, c.saltLength);
        // An RSA signature is always as long as the modulus: 256 bytes for the test key, with or
        // without PSS.
        ASSERT_EQ(signature.size(), 256u) << c.name;
        EXPECT_TRUE(digestVerify(certKey.get(), signature, c.padding, c.saltLength)) << c.name;
    }
    // PKCS#1 v1.5 is deterministic: the token and the verifier agree on every byte.
    EXPECT_EQ(digestSign(keyOf(key), 0), digestSign(keyOf(key), RSA_PKCS1_PADDING));
}

TEST_F(KeyBridgeTest, rawRsaBlockIsSignedWithoutPadding) {
    const CryptoHandlePtr key = bridged(ObjectKind::privateKey, "sign");
    ASSERT_TRUE(key);
    // Padding is off, so the input must be a full 256-byte block. A leading zero keeps its value
    // below any 2048-bit modulus, whose top byte is never zero.
    Bytes block(256, 0x5a);
    block[0] = 0x00; // below the modulus
    EvpPkeyCtxPtr sign(EVP_PKEY_CTX_new(keyOf(key), nullptr));
    ASSERT_EQ(EVP_PKEY_sign_init(sign.get()), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(sign.get(), RSA_NO_PADDING), 1);
    // On input, length is the capacity of signature; on output, it is the number of bytes written.
    std::size_t length = 256;
    Bytes signature(length);
    ASSERT_EQ(EVP_PKEY_sign(sign.get(), signature.data(), &length, block.data(), block.size()), 1);

    const EvpPkeyPtr certKey = certificateKey(tokens_->pki("sign.pem"));
    EvpPkeyCtxPtr recover(EVP_PKEY_CTX_new(certKey.get(), nullptr));
    // Recovering with the public key and no padding undoes a raw private-key operation. Getting
    // the block back unchanged shows that the token applied no padding.
    ASSERT_EQ(EVP_PKEY_verify_recover_init(recover.get()), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(recover.get(), RSA_NO_PADDING), 1);
    Bytes recovered(256);
    std::size_t recoveredLength = recovered.size();
    ASSERT_EQ(
        EVP_PKEY_verify_recover(recover.get(), recovered.data(), &recoveredLength, signature.data(), length),
        1);
    EXPECT_EQ(recovered, block);
}

TEST_F(KeyBridgeTest, rsaDecryptionRunsOnTheTokenForPkcs1AndOaep) {
    const CryptoHandlePtr key = bridged(ObjectKind::privateKey, "enc");
    ASSERT_TRUE(key);
    const EvpPkeyPtr certKey = certificateKey(tokens_->pki("enc.pem"));
    // Each padding is checked both ways: the certificate's public key encrypts in software, and
    // the token's private key decrypts.
    for (const int padding : {RSA_PKCS1_PADDING, RSA_PKCS1_OAEP_PADDING}) {
        EvpPkeyCtxPtr enc(EVP_PKEY_CTX_new(certKey.get(), nullptr));
        ASSERT_EQ(EVP_PKEY_encrypt_init(enc.get()), 1);
        ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(enc.get(), padding), 1);
        std::size_t length = 256;
        Bytes cipher(length);
        ASSERT_EQ(EVP_PKEY_encrypt(enc.get(), cipher.data(), &length, kMessage.data(), kMessage.size()), 1);

        EvpPkeyCtxPtr dec(EVP_PKEY_CTX_new(keyOf(key), nullptr));
        ASSERT_EQ(EVP_PKEY_decrypt_init(dec.get()), 1);
        ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(dec.get(), padding), 1);
        Bytes plain(256);
        std::size_t plainLength = plain.size();
        ASSERT_EQ(EVP_PKEY_decrypt(dec.get(), plain.data(), &plainLength, cipher.data(), length), 1)
            << padding;
        // plain starts at 256 bytes and is cut to the decrypted length, 12 for kMessage, before it
        // is compared.
        plain.resize(plainLength);
        EXPECT_EQ(plain, kMessage) << padding;
    }
}

TEST_F(KeyBridgeTest, ecdsaSignatureOfTheTokenBecomesADerSignatureThatVerifies) {
    const CryptoHandlePtr key = bridged(ObjectKind::privateKey, "ec");
    ASSERT_TRUE(key);
    const Bytes signature = digestSign(keyOf(key), 0);
    ASSERT_FALSE(signature.empty());
    // 0x30 is the DER SEQUENCE tag that starts an ECDSA-Sig-Value.
    EXPECT_EQ(signature[0], 0x30) << "DER ECDSA-Sig-Value";
    const EvpPkeyPtr certKey = certificateKey(tokens_->pki("ec.pem"));
    EXPECT_TRUE(digestVerify(certKey.get(), signature, 0));
}

TEST_F(KeyBridgeTest, ecdhOnTheTokenAgreesWithTheSoftwarePeer) {
    const CryptoHandlePtr key = bridged(ObjectKind::privateKey, "ec");
    ASSERT_TRUE(key);
    // A software P-256 key stands in for the other party, on the same curve as the token's "ec"
    // key.
    EvpPkeyPtr peer(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    ASSERT_TRUE(peer);
    // Uses the same two-call pattern as digestSign: first the length, then the secret. Any failure
    // gives an empty vector.
    const auto derive = [](EVP_PKEY* own, EVP_PKEY* other) {
        EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(own, nullptr));
        std::size_t length = 0;
        if (EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), other) != 1 ||
            EVP_PKEY_derive(ctx.get(), nullptr, &length) != 1)
            return Bytes{};
        Bytes secret(length);
        if (EVP_PKEY_derive(ctx.get(), secret.data(), &length) != 1) return Bytes{};
        secret.resize(length);
        return secret;
    };
    const EvpPkeyPtr certKey = certificateKey(tokens_->pki("ec.pem"));
    const Bytes onToken = derive(keyOf(key), peer.get());
    // 32 bytes is the length of a P-256 shared secret, the x coordinate of the shared point.
    ASSERT_EQ(onToken.size(), 32u);
    // The certificate holds the public half of the token key, so the software side must derive the
    // same secret from the peer's private key.
    EXPECT_EQ(onToken, derive(peer.get(), certKey.get()));
    EXPECT_EQ(derivedObjects(), 0u) << "the derived secret is not left on the token";
}

TEST_F(KeyBridgeTest, signatureVerifiesWithTheOpensslCommandLine) {
    const CryptoHandlePtr key = bridged(ObjectKind::privateKey, "sign");
    ASSERT_TRUE(key);
    const Bytes signature = digestSign(keyOf(key), 0);
    ASSERT_FALSE(signature.empty());
    kora::test::TempFolder folder;
    // The message, the signature and the extracted public key go into a temporary folder, because
    // the command line reads them from files.
    kora::test::writeFile(folder / "data", std::string(kMessage.begin(), kMessage.end()));
    kora::test::writeFile(folder / "sig", std::string(signature.begin(), signature.end()));
    const auto publicKey =
        kora::test::openssl({"x509", "-in", tokens_->pki("sign.pem"), "-pubkey", "-noout"});
    // openssl returns an empty value when the command fails, so the next step always has output to
    // search.
    ASSERT_TRUE(publicKey);
    kora::test::writeFile(folder / "pub.pem", *publicKey);
    const auto verified =
        kora::test::openssl({"dgst", "-sha256", "-verify", (folder / "pub.pem").string(), "-signature",
                             (folder / "sig").string(), (folder / "data").string()});
    ASSERT_TRUE(verified);
    EXPECT_NE(verified->find("Verified OK"), std::string::npos);
}

TEST_F(KeyBridgeTest, publicKeyObjectBecomesAnOrdinaryPublicKey) {
    const CryptoHandlePtr key = bridged(ObjectKind::publicKey, "ec");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->type, kora::component::HandleType::publicKey);
    const EvpPkeyPtr certKey = certificateKey(tokens_->pki("ec.pem"));
    // EVP_PKEY_eq answers 1 only when the key type and public components match.
    EXPECT_EQ(EVP_PKEY_eq(keyOf(key), certKey.get()), 1);
}

TEST_F(KeyBridgeTest, keyLeavesItsSessionToTheOwnerAndFailsCleanlyOnceItIsClosed) {
    { const CryptoHandlePtr gone = bridged(ObjectKind::privateKey, "sign"); }
    // The key in the scope above is already released, so this call shows that the session outlived
    // it and is still logged in.
    int loggedIn = 0;
    ASSERT_EQ(LxXP11_GetSessionInfo(&token_.session, &loggedIn), 0) << "a key going leaves its session open";
    EXPECT_EQ(loggedIn, 1);

    const CryptoHandlePtr key = bridged(ObjectKind::privateKey, "sign");
    ASSERT_TRUE(key);
    // The session is closed and the driver finalised while key is still held, so the next signing
    // has no session to run on.
    ASSERT_EQ(LxXP11_SessionClose(&token_.session), 0);
    LxXP11_Final(&token_.context);
    // The failed signature shows up as an empty vector, not as a crash or a stale result.
    EXPECT_TRUE(digestSign(keyOf(key), 0).empty());
    // Clears the errors that the failed signing left on the OpenSSL queue, so they do not stay
    // queued for later tests.
    ERR_clear_error();
}

TEST_F(KeyBridgeTest, tokenKeyOnSecp256k1IsRefused) {
    OpenToken variants;
    // The curve test key lives on a separate token, opened and logged in next to the fixture's own
    // token.
    ASSERT_TRUE(variants.open(kora::test::SoftHsmTokens::kVariantsToken, true));
    P11Object record = objectRecord(ObjectKind::privateKey, "k1");
    // Reading the record succeeds; only the conversion into a key refuses it, and it leaves handle
    // null.
    ASSERT_EQ(LxXP11_ReadObject(&variants.session, &record), 0);
    kora::component::CryptoHandle* handle = nullptr;
    EXPECT_EQ(LxXP11Crypt_P11ToKeyHandle(&variants.session, &record, 0, &handle),
              kora::component::kBadArgument);
    EXPECT_EQ(handle, nullptr);
}

// Records that are refused before any token operation.
TEST(KeyBridgeRefusalTest, recordsThatMakeNoKeyAreRefused) {
    // Curve parameter encodings named after their curves, put straight into the records' ecParams.
    const Bytes secp256k1 = {0x06, 0x05, 0x2b, 0x81, 0x04, 0x00, 0x0a};
    const Bytes p256 = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
    struct Case {
        const char* name;
        ObjectKind kind;
        CK_KEY_TYPE keyType;
        Bytes ecParams;
        Bytes ecPoint;
        int expected;
    };
    // Certificates and secret keys fail with kPublicKeyDecodeFailed. Each EC case pairs a curve
    // and a point with the code the conversion must return for that exact record.
    const Case cases[] = {
        {"certificate", ObjectKind::certificate, CKK_RSA, {}, {}, kora::component::kPublicKeyDecodeFailed},
        {"secretKey", ObjectKind::aesKey, CKK_AES, {}, {}, kora::component::kPublicKeyDecodeFailed},
        {"privateKeyOnSecp256k1",
         ObjectKind::privateKey,
         CKK_EC,
         secp256k1,
         {},
         kora::component::kBadArgument},
        {"publicKeyOnSecp256k1", ObjectKind::publicKey, CKK_EC, secp256k1, {}, kora::component::kBadArgument},
        {"privateKeyWithPointOffTheCurve",
         ObjectKind::privateKey,
         CKK_EC,
         p256,
         {0x04, 0x01, 0x02},
         kora::component::kBadArgument},
        {"publicKeyWithPointOffTheCurve",
         ObjectKind::publicKey,
         CKK_EC,
         p256,
         {0x04, 0x01, 0x02},
         kora::component::kOutOfMemory},
    };
    // A default session with no driver behind it is passed, so these results come only from the
    // fields set below.
    const P11Session noSession;
    for (const Case& c : cases) {
        P11Object record = objectRecord(c.kind, "key");
        // The values are filled in by hand instead of being read, so the conversion sees exactly
        // the key type, parameters and point in the table.
        record.values = std::make_unique<ObjectValues>();
        record.values->keyType = c.keyType;
        record.values->ecParams = c.ecParams;
        record.values->ecPoint = c.ecPoint;
        kora::component::CryptoHandle* handle = nullptr;
        EXPECT_EQ(LxXP11Crypt_P11ToKeyHandle(&noSession, &record, 0, &handle), c.expected) << c.name;
        EXPECT_EQ(handle, nullptr) << c.name;
        EXPECT_TRUE(record.values) << c.name << ": a refused record keeps its values";
    }
}

} // namespace
