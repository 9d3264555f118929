// The component's card methods through COM, on a SoftHSM token behind a real pcscd with
// virtual readers; every signature is checked with the openssl command line.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ComponentOnCard.h"
#include "KoraLxGPKICrypt/IKoraLxGPKICrypt.h"
#include "component/ComponentCodes.h"
#include "LxXCrypt/TextEncoding.h"
#include "SoftHsmTokens.h"
#include "TempFolder.h"
#include "TestPki.h"
#include "platform/Spawn.h"
#include "com/Bstr.h"
#include "com/ComPtr.h"
#include "com/Runtime.h"
#include "com/SafeArray.h"

namespace {

namespace fs = std::filesystem;
using namespace kora::com;
using namespace kora::component;
using kora::test::SoftHsmTokens;

// Component error numbers the tests read back through lastError; kNoDriverLoaded is what a
// kept-session call returns when no GPKI_SignInit session is open.
constexpr int kPinIncorrect = 9039;
constexpr int kUserNotLoggedIn = 9063;
constexpr int kNoDriverLoaded = 9111; // no kept signing session

BStr text(const std::string& utf8) { return BStr::fromUtf8(utf8); }
// Reads the whole file in binary mode; a file that cannot be opened gives an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}
// A BSTR that does not convert shows as "<invalid>", so a comparison fails instead of the test
// throwing.
std::string utf8(BSTR value) { return bstrToUtf8(value).value_or("<invalid>"); }

class CardMethods : public kora::test::ComponentOnCard<> {
protected:
    // Runs once for the suite: the display variables are cleared before the component is set up,
    // so any PIN dialog fails, which the empty-PIN cases rely on to get kGeneralFailure.
    static void SetUpTestSuite() {
        // No desktop here: a PIN dialog cannot be shown (5001); the window tests have one.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        // A null tokens_ is not reported here but in each test's SetUp.
        tokens_ = SoftHsmTokens::get();
        ComponentOnCard::SetUpTestSuite();
    }

    void SetUp() override {
        ASSERT_NE(tokens_, nullptr) << "the SoftHSM tokens could not be made";
        ComponentOnCard::SetUp();
        // A skipped or failed base setup leaves no component, so choosing a token would act on
        // nothing.
        if (IsSkipped() || HasFatalFailure()) return;
        // Every test signs, lists and decrypts on the main token.
        ASSERT_TRUE(chooseMainToken());
    }

    // openssl cms -verify of a base64 SignedData against the fixture root.
    bool opensslVerifies(const std::string& base64, const std::string& content, bool detached) {
        const auto pem = tokens_->scratch("signed.pem");
        kora::test::writeFile(pem, "-----BEGIN PKCS7-----\n" + base64 + "-----END PKCS7-----\n");
        // The chain is checked against root.pem, and -purpose any keeps openssl from refusing the
        // leaf for its key usage.
        std::vector<std::string> arguments = {"openssl", "cms", "-verify", "-inform", "PEM", "-in", pem.string(),
                                              "-CAfile", tokens_->pki("root.pem"), "-purpose", "any"};
        // A detached SignedData carries no content, so it is given with -content, and -binary
        // keeps openssl from changing line endings.
        if (detached) {
            kora::test::writeFile(tokens_->scratch("content.bin"), content);
            arguments.insert(arguments.end(), {"-content", tokens_->scratch("content.bin").string(), "-binary"});
        }
        const auto output = kora::platform::runAndCaptureOutput(arguments);
        // On success cms -verify prints the signed content, so comparing the output with content
        // checks the signature and the content at once.
        return output && *output == content;
    }

    static inline const SoftHsmTokens* tokens_ = nullptr;
};

TEST_F(CardMethods, listsTheTokensCertificatesAsPem) {
    BStr pems;
    // Flag 0 puts no usage filter on the listing, and the result is the certificates as
    // concatenated PEM text.
    crypt_->GPKI_EnumCertsToString(0, pems.put());
    ASSERT_EQ(lastError(*crypt_), kOk);
    const std::string all = utf8(pems.get());
    EXPECT_NE(all.find("-----BEGIN CERTIFICATE-----"), std::string::npos);

    VARIANT list;
    VariantInit(&list);
    crypt_->GPKI_EnumCerts(0x80, &list); // digitalSignature only: the signing certificate
    ASSERT_EQ(lastError(*crypt_), kOk);
    ASSERT_EQ(list.vt, VT_ARRAY | VT_VARIANT);
    // upper starts below lower, so if the call leaves the bounds unset the count is 0 and the
    // check fails.
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(list.parray, 1, &lower);
    SafeArrayGetUBound(list.parray, 1, &upper);
    EXPECT_GE(upper - lower + 1, 1);
    // VariantClear releases the SAFEARRAY the component returned.
    VariantClear(&list);
}

TEST_F(CardMethods, signDataGivesSignedDataThatOpensslVerifies) {
    struct Case {
        LONG flags;
        bool detached;
    } const cases[] = {{0, false}, {0x400, false}, {0x4000, true}};
    for (const auto& c : cases) {
        BStr signature;
        crypt_->GPKI_SignData(text(SoftHsmTokens::kUserPin).get(), text("card content").get(), text("UTF8").get(),
                              c.flags, signature.put());
        // The flags are streamed into the failure message so a failure names its case.
        ASSERT_EQ(lastError(*crypt_), kOk) << c.flags;
        EXPECT_TRUE(opensslVerifies(utf8(signature.get()), "card content", c.detached)) << c.flags;
    }
}

TEST_F(CardMethods, rawSignatureOfTheHashedDataVerifies) {
    BStr signature;
    // Selector 0x10004 with "UTF8" text is expected to hash the text inside: below, openssl hashes
    // the same text with SHA-256 and the signature must verify over that digest.
    crypt_->GPKI_PureSign(text(SoftHsmTokens::kUserPin).get(), text("raw data").get(), text("UTF8").get(), 0,
                          0x10004, signature.put());
    ASSERT_EQ(lastError(*crypt_), kOk);
    kora::component::Bytes raw;
    // The raw signature comes back as base64 text and is decoded to bytes for pkeyutl.
    ASSERT_EQ(kora::component::base64DecodeArmoured(utf8(signature.get()), "", raw), kOk);
    kora::test::writeFile(tokens_->scratch("raw.sig"), std::string(raw.begin(), raw.end()));
    kora::test::writeFile(tokens_->scratch("raw.txt"), "raw data");
    ASSERT_TRUE(kora::test::openssl({"dgst", "-sha256", "-binary", "-out", tokens_->scratch("raw.dgst").string(),
                                     tokens_->scratch("raw.txt").string()}));
    // The token lists its two signing certificates in no fixed order: the signature is
    // made with one of them.
    bool verified = false;
    for (const char* certificate : {"sign.pem", "ec.pem"}) {
        // verified is set once either command returns a value, and || skips the second certificate
        // after that.
        verified = verified || kora::test::openssl({"pkeyutl", "-verify", "-certin", "-inkey", tokens_->pki(certificate),
                                                    "-in", tokens_->scratch("raw.dgst").string(), "-sigfile",
                                                    tokens_->scratch("raw.sig").string(), "-pkeyopt", "digest:sha256"})
                                   .has_value();
    }
    EXPECT_TRUE(verified);

    // Without the hashing bit the data must already be a SHA-256 digest.
    crypt_->GPKI_PureSign(text(SoftHsmTokens::kUserPin).get(), text("not 32 bytes").get(), nullptr, 0, 4,
                          signature.put());
    EXPECT_EQ(lastError(*crypt_), kBadArgument);
}

// What another program does to the token between two calls is seen by the next call:
// the driver is not left holding an old view of the token.
TEST_F(CardMethods, whatAnotherProgramChangesOnTheTokenIsSeenByTheNextCall) {
    // Counts the "BEGIN CERTIFICATE" markers; each search starts one past the last hit, so each
    // PEM block counts once.
    const auto certificateCount = [&] {
        BStr pems;
        crypt_->GPKI_EnumCertsToString(0, pems.put());
        const std::string all = utf8(pems.get());
        std::size_t count = 0;
        for (auto at = all.find("BEGIN CERTIFICATE"); at != std::string::npos; at = all.find("BEGIN CERTIFICATE", at + 1))
            ++count;
        return count;
    };
    // The module, token label and "--login --pin" are put in front, so a call's first argument is
    // the PIN: {kUserPin, "--change-pin", ...} logs in with kUserPin.
    const auto tool = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"pkcs11-tool", "--module", SoftHsmTokens::kDriver, "--token-label",
                                             SoftHsmTokens::kToken, "--login", "--pin"});
        return kora::platform::runAndCaptureOutput(arguments).has_value();
    };
    BStr signature;
    // This first signature has the component use the token before the other program changes it, so
    // the later calls show whether an old view was kept.
    crypt_->GPKI_SignData(text(SoftHsmTokens::kUserPin).get(), text("before").get(), nullptr, 0, signature.put());
    ASSERT_EQ(lastError(*crypt_), kOk);
    const std::size_t before = certificateCount();

    const std::string newPin = "97531864";
    // pkcs11-tool runs as a separate process that changes the user PIN behind the component.
    ASSERT_TRUE(tool({SoftHsmTokens::kUserPin, "--change-pin", "--new-pin", newPin}));
    crypt_->GPKI_SignData(text(SoftHsmTokens::kUserPin).get(), text("old pin").get(), nullptr, 0, signature.put());
    EXPECT_EQ(lastError(*crypt_), kPinIncorrect) << "the PIN another program replaced no longer signs";
    crypt_->GPKI_SignData(text(newPin).get(), text("new pin").get(), nullptr, 0, signature.put());
    EXPECT_EQ(lastError(*crypt_), kOk);
    EXPECT_TRUE(opensslVerifies(utf8(signature.get()), "new pin", false));

    // The root certificate is written as a new object under id 7f, logging in with the new PIN.
    ASSERT_TRUE(tool({newPin, "--write-object", tokens_->pki("root.der"), "--type", "cert", "--id", "7f", "--label",
                      "added"}));
    EXPECT_EQ(certificateCount(), before + 1) << "a certificate another program added is listed";
    // The user PIN is put back so later tests on the shared token can still log in with kUserPin.
    ASSERT_TRUE(tool({newPin, "--change-pin", "--new-pin", SoftHsmTokens::kUserPin}));
}

// The token in the chosen slot is replaced by another program between two calls (made
// anew, with another signing key and certificate): the next signature is made with the new
// token's key, not with anything the component knew of the old one.
TEST_F(CardMethods, tokenReplacedBetweenTwoCallsSignsWithTheNewTokensKey) {
    // Verifies with -signer, which writes out the signer certificate, and returns that
    // certificate's fingerprint; a failure gives "not verified" or "no signer".
    const auto signerOf = [&](const std::string& base64) {
        const auto pem = tokens_->scratch("swap-signed.pem");
        const auto signer = tokens_->scratch("swap-signer.pem");
        kora::test::writeFile(pem, "-----BEGIN PKCS7-----\n" + base64 + "-----END PKCS7-----\n");
        const auto verified = kora::platform::runAndCaptureOutput(
            {"openssl", "cms", "-verify", "-inform", "PEM", "-in", pem.string(), "-CAfile", tokens_->pki("root.pem"),
             "-purpose", "any", "-signer", signer.string()});
        if (!verified) return std::string("not verified");
        return kora::platform::runAndCaptureOutput({"openssl", "x509", "-in", signer.string(), "-noout", "-fingerprint"})
            .value_or("no signer");
    };
    const auto fingerprintOf = [](const std::string& certificate) {
        return kora::platform::runAndCaptureOutput({"openssl", "x509", "-in", certificate, "-noout", "-fingerprint"})
            .value_or("none");
    };
    BStr signature;
    crypt_->GPKI_SignData(text(SoftHsmTokens::kUserPin).get(), text("old token").get(), nullptr, 0, signature.put());
    ASSERT_EQ(lastError(*crypt_), kOk);
    const std::string oldSigner = signerOf(utf8(signature.get()));
    // The token holds two signing certificates in no fixed order, so the first signature may come
    // from either.
    ASSERT_TRUE(oldSigner == fingerprintOf(tokens_->pki("sign.pem")) || oldSigner == fingerprintOf(tokens_->pki("ec.pem")))
        << oldSigner;

    // The same slot, a new token: initialised again, holding only the second signing pair
    // and the decryption pair.
    ASSERT_TRUE(kora::platform::runAndCaptureOutput({"softhsm2-util", "--init-token", "--token", SoftHsmTokens::kToken,
                                                     "--label", SoftHsmTokens::kToken, "--so-pin", SoftHsmTokens::kSoPin,
                                                     "--pin", SoftHsmTokens::kUserPin}));
    // Converts the fixture key to DER PKCS#8 and its public key to DER, then writes the private
    // key, public key and certificate under one id and label; && stops at the first step that
    // fails.
    const auto put = [&](const std::string& name, const char* id, const char* usage) {
        const auto key = tokens_->scratch(name + ".p8.der");
        const auto pub = tokens_->scratch(name + ".pub.der");
        const auto tool = [&](const std::string& file, const char* type) {
            return kora::platform::runAndCaptureOutput({"pkcs11-tool", "--module", SoftHsmTokens::kDriver, "--token-label",
                                                        SoftHsmTokens::kToken, "--login", "--pin", SoftHsmTokens::kUserPin,
                                                        "--write-object", file, "--type", type, "--id", id, "--label",
                                                        name, usage})
                .has_value();
        };
        return kora::platform::runAndCaptureOutput(
                   {"openssl", "pkey", "-in", tokens_->pki(name + ".key"), "-outform", "DER", "-out", key.string()}) &&
               kora::platform::runAndCaptureOutput({"openssl", "pkey", "-in", tokens_->pki(name + ".key"), "-pubout",
                                                    "-outform", "DER", "-out", pub.string()}) &&
               tool(key.string(), "privkey") && tool(pub.string(), "pubkey") && tool(tokens_->pki(name + ".der"), "cert");
    };
    // Only sign2 is written with sign usage, so the next signature must come from its key.
    ASSERT_TRUE(put("sign2", "01", "--usage-sign"));
    ASSERT_TRUE(put("enc", "02", "--usage-decrypt"));

    crypt_->GPKI_SignData(text(SoftHsmTokens::kUserPin).get(), text("new token").get(), nullptr, 0, signature.put());
    ASSERT_EQ(lastError(*crypt_), kOk);
    // Comparing fingerprints shows the new token's key signed, not merely that some valid
    // signature came back.
    EXPECT_EQ(signerOf(utf8(signature.get())), fingerprintOf(tokens_->pki("sign2.pem")));
    EXPECT_TRUE(opensslVerifies(utf8(signature.get()), "new token", false));
}

TEST_F(CardMethods, wrongPinIsRefusedAndEmptyPinAsksTheDialogFirst) {
    BStr signature;
    // A wrong PIN is refused and no signature is returned.
    crypt_->GPKI_SignData(text("000000").get(), text("x").get(), nullptr, 0, signature.put());
    EXPECT_EQ(lastError(*crypt_), kPinIncorrect);
    EXPECT_TRUE(signature.null());
    // An empty PIN makes the component ask through the dialog, which cannot open without a
    // display, so the error is kGeneralFailure rather than kPinIncorrect.
    crypt_->GPKI_SignData(text("").get(), text("x").get(), nullptr, 0, signature.put());
    EXPECT_EQ(lastError(*crypt_), kGeneralFailure); // no dialog can be shown here
    LONG ret = -1;
    // After these attempts the right PIN still verifies.
    crypt_->GPKI_VerifyPIN(text(SoftHsmTokens::kUserPin).get(), 0, &ret);
    EXPECT_EQ(ret, kOk);
}

TEST_F(CardMethods, keptSessionSignsSeveralTimesWithOneLogin) {
    LONG rtn = -1;
    BStr signature;
    // An update before any GPKI_SignInit has no session to sign on.
    crypt_->GPKI_SignDataUpdate(text("early").get(), nullptr, 0, 4, signature.put());
    EXPECT_EQ(lastError(*crypt_), kNoDriverLoaded); // no session yet
    crypt_->GPKI_SignInit(text(SoftHsmTokens::kUserPin).get(), 0, &rtn);
    ASSERT_EQ(rtn, kOk);
    // Each part is signed on the login GPKI_SignInit made, with no PIN passed.
    for (const char* part : {"one", "two", "three"}) {
        crypt_->GPKI_SignDataUpdate(text(part).get(), nullptr, 0, 4, signature.put());
        ASSERT_EQ(lastError(*crypt_), kOk) << part;
        EXPECT_TRUE(opensslVerifies(utf8(signature.get()), part, false)) << part;
    }
    BStr cached;
    // While the session is kept, the component answers with the certificate it signs with.
    crypt_->GPKI_GetCachedCert(cached.put());
    EXPECT_EQ(lastError(*crypt_), kOk);
    EXPECT_NE(utf8(cached.get()).find("-----BEGIN CERTIFICATE-----"), std::string::npos);
    crypt_->GPKI_SignFinal(0, &rtn);
    EXPECT_EQ(rtn, kOk);
    // After GPKI_SignFinal an update is refused again.
    crypt_->GPKI_SignDataUpdate(text("late").get(), nullptr, 0, 4, signature.put());
    EXPECT_EQ(lastError(*crypt_), kNoDriverLoaded); // closed by GPKI_SignFinal
}

TEST_F(CardMethods, anotherPagesShortCardCallsLeaveAKeptSessionWorking) {
    LONG rtn = -1;
    crypt_->GPKI_SignInit(text(SoftHsmTokens::kUserPin).get(), 0, &rtn);
    ASSERT_EQ(rtn, kOk);
    // A second component object stands for another page in the same process.
    const auto otherPage = newObject();
    ASSERT_TRUE(otherPage);
    LONG slots = 0;
    // These calls on the other object run between the first object's calls.
    otherPage->GPKI_GetSlotCount(&slots); // opens and closes its own session and driver use
    BStr pems;
    otherPage->GPKI_EnumCertsToString(0, pems.put());
    BStr signature;
    // The first object's kept session still signs after the other object's calls.
    crypt_->GPKI_SignDataUpdate(text("still open").get(), nullptr, 0, 4, signature.put());
    ASSERT_EQ(lastError(*crypt_), kOk);
    EXPECT_TRUE(opensslVerifies(utf8(signature.get()), "still open", false));
    // Closing the session keeps it from reaching later tests.
    crypt_->GPKI_SignFinal(0, &rtn);
}

TEST_F(CardMethods, anotherPagesWrongPinNeverSignsOnAKeptLogin) {
    LONG rtn = -1;
    crypt_->GPKI_SignInit(text(SoftHsmTokens::kUserPin).get(), 0, &rtn);
    ASSERT_EQ(rtn, kOk);
    const auto otherPage = newObject();
    ASSERT_TRUE(otherPage);
    BStr signature;
    // The other object's wrong PIN is refused even though the first object holds a login on the
    // token.
    otherPage->GPKI_SignData(text("999999").get(), text("forged").get(), nullptr, 0, signature.put());
    EXPECT_EQ(lastError(*otherPage), kPinIncorrect);
    EXPECT_TRUE(signature.null());
    // The other object's empty PIN goes to the dialog and fails; it does not reuse the first
    // object's login.
    otherPage->GPKI_SignInit(text("").get(), 0, &rtn);
    EXPECT_EQ(rtn, kGeneralFailure); // an empty PIN asks the dialog, which cannot be shown here
    crypt_->GPKI_SignFinal(0, &rtn);
}

TEST_F(CardMethods, signingWithoutLoginUsesOnlyTheCallersOwnKeptLogin) {
    // Page A keeps a login; page B (another object of the same process, where the token's
    // login is shared) asks to sign without logging in: refused, nothing signed.
    LONG rtn = -1;
    crypt_->GPKI_SignInit(text(SoftHsmTokens::kUserPin).get(), 0, &rtn);
    ASSERT_EQ(rtn, kOk);
    const auto otherPage = newObject();
    ASSERT_TRUE(otherPage);
    // The data is base64 text because the 0x1000 calls take it encoded: A's signature below must
    // verify against the decoded text.
    const BStr data = text(kora::component::base64EncodeLines(kora::component::asBytes("not B's to sign")));
    // A null, an empty and an arbitrary PIN are all refused as not logged in; with 0x1000 even the
    // empty PIN gives kUserNotLoggedIn and not the dialog's kGeneralFailure.
    for (const char* pin : {static_cast<const char*>(nullptr), "", "any text"}) {
        const BStr pinText = pin ? text(pin) : BStr();
        BStr signature;
        otherPage->GPKI_SignData(pinText.get(), data.get(), nullptr, 0x1000, signature.put());
        EXPECT_EQ(lastError(*otherPage), kUserNotLoggedIn) << (pin ? pin : "null");
        EXPECT_TRUE(signature.null());
        otherPage->GPKI_PureSign(pinText.get(), data.get(), nullptr, 0x1000, 0x10004, signature.put());
        EXPECT_EQ(lastError(*otherPage), kUserNotLoggedIn) << (pin ? pin : "null");
        EXPECT_TRUE(signature.null());
    }
    // Nor does a kept session that B opened without logging in.
    otherPage->GPKI_SignInit(nullptr, 0x1000, &rtn);
    ASSERT_EQ(rtn, kOk);
    BStr signature;
    otherPage->GPKI_SignDataUpdate(text("not B's either").get(), nullptr, 0, 4, signature.put());
    EXPECT_EQ(lastError(*otherPage), kUserNotLoggedIn);
    EXPECT_TRUE(signature.null());
    otherPage->GPKI_SignFinal(0, &rtn);

    // A's own call without a login signs on A's kept login, and asks for no PIN.
    crypt_->GPKI_SignData(nullptr, data.get(), nullptr, 0x1000, signature.put());
    ASSERT_EQ(lastError(*crypt_), kOk);
    EXPECT_TRUE(opensslVerifies(utf8(signature.get()), "not B's to sign", false));
    crypt_->GPKI_SignFinal(0, &rtn);
    ASSERT_EQ(rtn, kOk);
    // Once A has let its login go, A is refused too.
    crypt_->GPKI_SignData(nullptr, data.get(), nullptr, 0x1000, signature.put());
    EXPECT_EQ(lastError(*crypt_), kUserNotLoggedIn);
}

TEST_F(CardMethods, opensslEnvelopesOpenWithTheCardsDecryptionKey) {
    const auto clearFile = tokens_->scratch("clear.txt");
    const auto envelope = tokens_->scratch("envelope.pem");
    kora::test::writeFile(clearFile, "for the card only");
    // openssl makes an AES-256 CMS envelope to the card's encryption certificate, so only the
    // card's decryption key can open it.
    ASSERT_TRUE(kora::test::openssl({"cms", "-encrypt", "-aes256", "-in", clearFile.string(), "-out",
                                     envelope.string(), "-outform", "PEM", tokens_->pki("enc.pem")}));
    const std::string pem = readFile(envelope.string());
    BStr clear;
    // The PIN is given, so the card logs in and returns the clear text.
    crypt_->GPKI_DecryptEx(text(SoftHsmTokens::kUserPin).get(), text(pem).get(), 0, 0, clear.put());
    ASSERT_EQ(lastError(*crypt_), kOk);
    EXPECT_EQ(utf8(clear.get()), "for the card only");

    // Without a PIN the login dialog would ask; it cannot be shown here.
    LONG rtn = -1;
    // Without a PIN the dialog is needed and fails, so the result is kGeneralFailure and no output
    // file may be written.
    crypt_->GPKI_Decrypt2File(text(pem).get(), text(tokens_->scratch("out.txt").string()).get(), 0, 0, &rtn);
    EXPECT_EQ(rtn, kGeneralFailure);
    EXPECT_FALSE(fs::exists(tokens_->scratch("out.txt")));
}

TEST_F(CardMethods, rsaBlockEncryptedToTheCertificateDecryptsOnTheCard) {
    BStr cipher;
    // The block is encrypted to the certificate's public key, from the certificate's PEM text.
    crypt_->GPKI_RSAEncryptByCert(text(readFile(tokens_->pki("enc.pem"))).get(),
                                  text("short secret").get(), 0, cipher.put());
    ASSERT_EQ(lastError(*crypt_), kOk);
    // The decrypting side takes the base64 text once more encoded.
    const std::string once = utf8(cipher.get());
    // The result is base64-encoded a second time, as the decrypting method takes it.
    const std::string twice = kora::component::base64EncodeLines(kora::component::asBytes(once));
    BStr clear;
    crypt_->GPKI_RSADecrypt(text(twice).get(), text(SoftHsmTokens::kUserPin).get(), 0, clear.put());
    ASSERT_EQ(lastError(*crypt_), kOk);
    EXPECT_EQ(utf8(clear.get()), "short secret");
}

// The serial must be non-empty text, and at least one slot must be counted.
TEST_F(CardMethods, tokenSerialAndSlotCountAreAnswered) {
    BStr serial;
    crypt_->GPKI_GetSerialNumber(serial.put());
    EXPECT_EQ(lastError(*crypt_), kOk);
    EXPECT_FALSE(utf8(serial.get()).empty());
    LONG slots = 0;
    crypt_->GPKI_GetSlotCount(&slots);
    EXPECT_EQ(lastError(*crypt_), kOk);
    EXPECT_GE(slots, 1);
}

} // namespace
