/*
 * Checks how object records are found and read on the SoftHSM test tokens: listing public
 * certificates without login, refusing private lookups before login, reading keys by label or
 * CKA_ID after login, and requiring exactly one match for a single read. objectRecord makes a
 * record from a kind, a label and an optional private flag. LxXP11_ReadObject fills in one
 * record's handle, label and values, and LxXP11_GetObjectList returns every match. Expected
 * contents are compared with the DER and PEM files of the test PKI.
 */
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>

#include "LxP11/LxP11Codes.h"
#include "VeltraUtil/OpenSslOwners.h"
#include "TokenFixture.h"

namespace {

using namespace kora::p11;
using kora::test::objectRecord;
using kora::test::OpenToken;

// Reads the file as raw bytes; a missing file gives an empty vector.
Bytes fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The modulus of a certificate's RSA key, as big-endian bytes.
Bytes certificateModulus(const std::string& pemPath) {
    std::ifstream in(pemPath);
    const std::string pem(std::istreambuf_iterator<char>(in), {});
    kora::BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    kora::X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    BIGNUM* n = nullptr;
    // Gives an empty vector when the certificate cannot be parsed or its key has no RSA modulus.
    // The BIGNUM allocated by the call is freed below.
    if (!cert || !EVP_PKEY_get_bn_param(X509_get0_pubkey(cert.get()), OSSL_PKEY_PARAM_RSA_N, &n)) return {};
    // BN_bn2bin writes big-endian without leading zeros, so the size is BN_num_bytes: 256 for a
    // 2048-bit modulus.
    Bytes bytes(static_cast<std::size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, bytes.data());
    BN_free(n);
    return bytes;
}

using ObjectTest = kora::test::SoftHsmTest;

TEST_F(ObjectTest, publicCertificatesAreListedWithTheirValuesWithoutLogin) {
    OpenToken token;
    ASSERT_TRUE(token.open());
    std::vector<P11Object> list;
    // An empty label does not narrow the search, so every certificate on the token matches.
    const P11Object filter = objectRecord(ObjectKind::certificate, "");
    ASSERT_EQ(LxXP11_GetObjectList(&token.session, &filter, &list), 0);
    ASSERT_EQ(list.size(), 3u);
    // Each certificate's label is paired with its one-byte CKA_ID; the certificates are found by
    // label because the list order is not relied on.
    const std::pair<std::string, std::uint8_t> expected[] = {{"sign", 1}, {"enc", 2}, {"ec", 3}};
    for (const auto& [label, id] : expected) {
        const auto it =
            std::find_if(list.begin(), list.end(), [&](const P11Object& o) { return o.label == label; });
        ASSERT_NE(it, list.end()) << label;
        EXPECT_EQ(it->kind, ObjectKind::certificate);
        EXPECT_EQ(it->isPrivate, 0);
        EXPECT_EQ(it->labelLength, label.size());
        EXPECT_NE(it->handle, 0u);
        ASSERT_TRUE(it->values);
        EXPECT_EQ(it->values->value, fileBytes(tokens_->pki(label + ".der")));
        EXPECT_EQ(it->values->id, Bytes{id});
        EXPECT_FALSE(it->values->subject.empty());
        EXPECT_FALSE(it->values->serialNumber.empty());
        // Every certificate must share the issuer of the first one listed.
        EXPECT_EQ(it->values->issuer, list.front().values->issuer) << "one root issued them all";
    }
    // Releasing the list frees each record's values and leaves the vector empty.
    LxXP11_ReleaseObjectList(&list);
    EXPECT_TRUE(list.empty());
}

TEST_F(ObjectTest, privateObjectsOnASessionNotLoggedInAnswer9063WithoutAskingTheDriver) {
    OpenToken token;
    ASSERT_TRUE(token.open());
    // A session handle the driver does not know: any driver call would answer for it.
    const CK_SESSION_HANDLE real = token.session.handle;
    // Adding 1000 to the real handle gives a session the driver does not know.
    token.session.handle = real + 1000;
    P11Object key = objectRecord(ObjectKind::privateKey, "sign");
    P11Object privateData = objectRecord(ObjectKind::data, "", true);
    // Both a private-key record and a data record flagged private are refused before any driver
    // call, so the invalid handle never comes into play.
    EXPECT_EQ(LxXP11_ReadObject(&token.session, &key), kUserNotLoggedIn);
    EXPECT_EQ(LxXP11_ReadObject(&token.session, &privateData), kUserNotLoggedIn);
    std::vector<P11Object> list;
    EXPECT_EQ(LxXP11_GetObjectList(&token.session, &key, &list), kUserNotLoggedIn);
    std::uint8_t out[256];
    CK_ULONG outLength = sizeof out;
    EXPECT_EQ(LxXP11_Encrypt(&token.session, &key, out, 32, out, &outLength, kPaddingPkcs1),
              kUserNotLoggedIn);
    // The same record with a public search does reach the driver.
    P11Object certificate = objectRecord(ObjectKind::certificate, "sign");
    // The driver answers for the bad handle only here, which shows the refusals above came before
    // any driver call.
    EXPECT_EQ(LxXP11_ReadObject(&token.session, &certificate), kSessionHandleInvalid);
    // Restores the real handle so that the token record refers to its own session again when it
    // goes.
    token.session.handle = real;
}

TEST_F(ObjectTest, keysAreReadByLabelOrByIdOnceLoggedIn) {
    OpenToken token;
    ASSERT_TRUE(token.open(kora::test::SoftHsmTokens::kToken, true));

    P11Object byId = objectRecord(ObjectKind::privateKey, "");
    // With an empty label, only the CKA_ID put into values narrows the search.
    byId.values = std::make_unique<ObjectValues>();
    byId.values->id = {2};
    ASSERT_EQ(LxXP11_ReadObject(&token.session, &byId), 0);
    EXPECT_STREQ(byId.label, "enc");
    EXPECT_EQ(byId.isPrivate, 1);
    EXPECT_EQ(byId.values->keyType, CKK_RSA);
    EXPECT_EQ(byId.values->modulus, certificateModulus(tokens_->pki("enc.pem")));
    // {1, 0, 1} is the big-endian form of 65537.
    EXPECT_EQ(byId.values->publicExponent, (Bytes{1, 0, 1}));

    const Bytes p256Oid = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
    P11Object ec = objectRecord(ObjectKind::privateKey, "ec");
    ASSERT_EQ(LxXP11_ReadObject(&token.session, &ec), 0);
    EXPECT_EQ(ec.values->keyType, CKK_EC);
    EXPECT_EQ(ec.values->ecParams, p256Oid);
    EXPECT_FALSE(ec.values->ecPoint.empty()) << "taken from the public key with the same CKA_ID";

    P11Object ecPublic = objectRecord(ObjectKind::publicKey, "ec");
    ASSERT_EQ(LxXP11_ReadObject(&token.session, &ecPublic), 0);
    EXPECT_EQ(ecPublic.values->ecPoint, ec.values->ecPoint);
    // Freeing the record releases its values and leaves the pointer empty.
    LxXP11_FreeObject(&ec);
    EXPECT_FALSE(ec.values);
}

TEST_F(ObjectTest, singleObjectLookupsNeedExactlyOneMatch) {
    OpenToken token;
    ASSERT_TRUE(token.open(kora::test::SoftHsmTokens::kToken, true));
    struct Case {
        const char* name;
        ObjectKind kind;
        const char* label;
        int expected;
    };
    // Reading one object succeeds only when exactly one object matches: no match gives
    // kObjectNotFound and several give kMoreThanOneObject. A kind cast from 99 must return 9023.
    const Case cases[] = {
        {"oneCertificateByLabel", ObjectKind::certificate, "enc", 0},
        {"noSuchLabel", ObjectKind::certificate, "nope", kObjectNotFound},
        {"everyCertificate", ObjectKind::certificate, "", kMoreThanOneObject},
        {"everyPrivateKey", ObjectKind::privateKey, "", kMoreThanOneObject},
        {"noDataObjects", ObjectKind::data, "", kObjectNotFound},
        {"kindWithoutClass", static_cast<ObjectKind>(99), "", 9023},
    };
    for (const Case& c : cases) {
        P11Object record = objectRecord(c.kind, c.label);
        EXPECT_EQ(LxXP11_ReadObject(&token.session, &record), c.expected) << c.name;
    }
}

TEST_F(ObjectTest, certificateIsFoundByTheIdOfItsKey) {
    OpenToken token;
    ASSERT_TRUE(token.open());
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    std::uint8_t id = 3;
    // Certificates are public, so this search by class and a one-byte CKA_ID runs without login.
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &certificateClass, sizeof certificateClass}, {CKA_ID, &id, 1}};
    CK_OBJECT_HANDLE handles[kMaxObjects];
    CK_ULONG found = 0;
    ASSERT_EQ(LxXP11_FindObject(&token.session, search, 2, handles, &found), 0);
    ASSERT_EQ(found, 1u);
    // The record carries only the found handle; reading it fills in the label and value from the
    // token.
    P11Object record;
    record.handle = handles[0];
    ASSERT_EQ(LxXP11_ReadObject(&token.session, &record), 0);
    EXPECT_STREQ(record.label, "ec");
    EXPECT_EQ(record.values->value, fileBytes(tokens_->pki("ec.der")));
}

TEST_F(ObjectTest, variantsTokenKeepsItsLabelsApart) {
    OpenToken token;
    ASSERT_TRUE(token.open(kora::test::SoftHsmTokens::kVariantsToken));
    P11Object duplicated = objectRecord(ObjectKind::certificate, "signer");
    // Two certificates on the variants token share the label "signer", so a single read by that
    // label must fail.
    EXPECT_EQ(LxXP11_ReadObject(&token.session, &duplicated), kMoreThanOneObject);
    P11Object first = objectRecord(ObjectKind::certificate, "cert1");
    ASSERT_EQ(LxXP11_ReadObject(&token.session, &first), 0);
    EXPECT_EQ(first.values->value, fileBytes(tokens_->pki("dsonly.der")));
    EXPECT_EQ(first.values->id, Bytes{0x11});
}

} // namespace
