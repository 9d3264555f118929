// The component's card methods with an empty PIN, through COM as the adapter uses it:
// the PIN comes from the window the real component opens (the dialog program beside
// it), is typed by the person, and reaches the SoftHSM token behind the fixture's pcscd.
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "ComponentOnCard.h"
#include "DialogFixture.h"
#include "Eventually.h"
#include "KoraLxGPKICrypt/IKoraLxGPKICrypt.h"
#include "KoraLxGPKICrypt/IKoraRequestOrigin.h"
#include "SoftHsmTokens.h"
#include "TempFolder.h"
#include "TestPki.h"
#include "com/Bstr.h"
#include "com/ComPtr.h"
#include "com/Runtime.h"
#include "component/ComponentCodes.h"
#include "platform/Spawn.h"

namespace {

using namespace kora::com;
using namespace kora::component;
using kora::test::SoftHsmTokens;
namespace person = kora::test::person;

constexpr const char* kSigningTitle = "Please input password";
constexpr const char* kChangeTitle = "Change Password";

BStr text(const std::string& utf8) { return BStr::fromUtf8(utf8); }
// A BSTR that does not convert gives "<invalid>", so a comparison with expected text fails visibly
// instead of throwing.
std::string utf8(BSTR value) { return bstrToUtf8(value).value_or("<invalid>"); }

class CardDialog : public kora::test::ComponentOnCard<kora::test::DialogTest> {
  protected:
    // The tokens are fetched before the base suite's setup runs, and shared by every test of the
    // suite.
    static void SetUpTestSuite() {
        tokens_ = SoftHsmTokens::get();
        ComponentOnCard::SetUpTestSuite();
    }
    void SetUp() override {
        ASSERT_NE(tokens_, nullptr) << "the SoftHSM tokens could not be made";
        ComponentOnCard::SetUp();
        // The base may skip or fail the test; returning then keeps chooseMainToken from running on
        // a desk that was never set up.
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(chooseMainToken());
    }
    LONG verifyPin(const std::string& pin) {
        // Starts at -1, so a call that never writes ret cannot pass for a real return code.
        LONG ret = -1;
        crypt_->GPKI_VerifyPIN(text(pin).get(), 0, &ret);
        return ret;
    }
    // GPKI_ChangePIN without the old PIN, the three fields typed into the window.
    LONG changeInTheWindow(const std::string& oldPin, const std::string& newPin, const std::string& confirmation) {
        // The call blocks until its window is answered, so it runs inside prompt while this thread
        // acts as the person; both PINs are passed empty so the component asks for all three in
        // the window.
        auto pending = prompt([&] {
            LONG rtn = -1;
            crypt_->GPKI_ChangePIN(text("").get(), text("").get(), 0, &rtn);
            return static_cast<int>(rtn);
        });
        EXPECT_FALSE(person::waitForWindow(kChangeTitle).empty());
        // Tab moves through the fields in order: old PIN, new PIN, confirmation.
        EXPECT_TRUE(person::type(oldPin + "\t" + newPin + "\t" + confirmation));
        EXPECT_TRUE(person::key("Return"));
        return kora::test::codeOf(pending);
    }

    static inline const SoftHsmTokens* tokens_ = nullptr;
};

TEST_F(CardDialog, pinTypedIntoTheWindowSignsAndTheSignatureVerifies) {
    BStr signature;
    auto pending = prompt([&] {
        crypt_->GPKI_SignData(text("").get(), text("signed with a typed PIN").get(), nullptr, 0, signature.put());
        return static_cast<int>(lastError());
    });
    ASSERT_FALSE(person::waitForWindow(kSigningTitle).empty());
    ASSERT_TRUE(person::type(SoftHsmTokens::kUserPin));
    ASSERT_TRUE(person::key("Return"));
    ASSERT_EQ(kora::test::codeOf(pending), kOk);

    const auto pem = tokens_->scratch("dialog-signed.pem");
    // Wrapped in PKCS7 PEM lines so that openssl cms can read the returned body with -inform PEM.
    kora::test::writeFile(pem, "-----BEGIN PKCS7-----\n" + utf8(signature.get()) + "-----END PKCS7-----\n");
    // openssl prints the signed content only when the signature verifies against the test root;
    // -purpose any keeps the certificate's key usage from refusing it.
    const auto content = kora::platform::runAndCaptureOutput({"openssl", "cms", "-verify", "-inform", "PEM", "-in",
                                                              pem.string(), "-CAfile", tokens_->pki("root.pem"),
                                                              "-purpose", "any"});
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(*content, "signed with a typed PIN");
}

TEST_F(CardDialog, pinWindowNamesThePageTheAdapterNamedAndNoMemberCanChangeIt) {
    const std::string origin = "https://sign.example.org";
    ComPtr<IKoraRequestOrigin> requestOrigin;
    // The origin is set through a second interface, not through the one a page's requests reach.
    ASSERT_EQ(crypt_->QueryInterface(IID_IKoraRequestOrigin, requestOrigin.putVoid()), S_OK);
    // Not reachable by name: a page's requests reach only the interface's members.
    BStr name = text("SetRequestOrigin");
    LPOLESTR names[] = {name.get()};
    DISPID id = 0;
    // GetIDsOfNames does not resolve SetRequestOrigin, so a caller going by name cannot set the
    // origin.
    EXPECT_EQ(crypt_->GetIDsOfNames(IID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);

    // First round without an origin: no "Requested by" label. Second round after SetRequestOrigin:
    // the label names it. Each round is cancelled with Escape.
    for (const bool named : {false, true}) {
        if (named) requestOrigin->SetRequestOrigin(text(origin).get());
        auto pending = prompt([&] { return static_cast<int>(verifyPin("")); });
        ASSERT_FALSE(person::waitForWindow(kSigningTitle).empty()) << named;
        EXPECT_EQ(person::find(person::controls(kSigningTitle), "label", "Requested by " + origin).has_value(), named);
        ASSERT_TRUE(person::key("Escape"));
        EXPECT_EQ(kora::test::codeOf(pending), kCancelled);
        // Waiting until the window is gone keeps the next round's waitForWindow from finding this
        // round's window.
        ASSERT_TRUE(person::waitUntilGone(kSigningTitle));
    }
}

TEST_F(CardDialog, cancelledOrEmptyPinNeverReachesTheCard) {
    struct Case {
        const char* keys;
        int expected;
    };
    // Escape cancels the window; Return with nothing typed sends an empty PIN, which is refused as
    // kBadPin before the token.
    for (const Case c : {Case{"Escape", kCancelled}, Case{"Return", kBadPin}}) {
        auto pending = prompt([&] {
            LONG ret = -1;
            crypt_->GPKI_VerifyPIN(text("").get(), 0, &ret);
            return static_cast<int>(ret);
        });
        ASSERT_FALSE(person::waitForWindow(kSigningTitle).empty()) << c.keys;
        ASSERT_TRUE(person::key(c.keys));
        EXPECT_EQ(kora::test::codeOf(pending), c.expected) << c.keys;
        ASSERT_TRUE(person::waitUntilGone(kSigningTitle));
    }
    LONG failures = -1;
    // A failure count of 0 shows that neither case made a login attempt on the token.
    crypt_->GPKI_GetErrorPINCount(&failures);
    EXPECT_EQ(failures, 0) << "no PIN was tried on the token";
}

TEST_F(CardDialog, withoutADisplayAnEmptyPinGives5001AndTheTokenIsNotTried) {
    const std::string display = std::getenv("DISPLAY");
    // Without DISPLAY no window can open, so an empty PIN cannot be asked for and the call fails
    // before the token is tried.
    unsetenv("DISPLAY");
    // EXPECT rather than ASSERT, so the test always reaches the line that restores DISPLAY.
    EXPECT_EQ(verifyPin(""), kGeneralFailure);
    LONG failures = -1;
    crypt_->GPKI_GetErrorPINCount(&failures);
    EXPECT_EQ(failures, 0);
    setenv("DISPLAY", display.c_str(), 1);
    // Shows the failed call left no lockout or stale state behind.
    EXPECT_EQ(verifyPin(SoftHsmTokens::kUserPin), kOk) << "the token's PIN still works";
}

// An enveloped template small enough to write here, for the RSA key of "cert1".
constexpr const char* kXmlTemplate =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Doc><Text>signed after the login window</Text>"
    "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"sig\"><SignedInfo>"
    "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
    "<SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
    "<Reference URI=\"\"><Transforms>"
    "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/></Transforms>"
    "<DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><DigestValue/></Reference>"
    "</SignedInfo><SignatureValue/><KeyInfo/></Signature></Doc>\n";

TEST_F(CardDialog, xmlSigningAsksAnEmptyPinInTheLoginWindowUnderTheCallersFlags) {
    struct Case {
        LONG flags;
        int expected;
    };
    // The variants token, whose "cert1" is always the signing certificate (the main
    // token has two signing keys, RSA and EC).
    std::ifstream pemFile(tokens_->pki("dsonly.pem"), std::ios::binary);
    const std::string cert1((std::istreambuf_iterator<char>(pemFile)), {});
    ASSERT_FALSE(cert1.empty());
    LONG rtn = -1;
    bool found = false;
    // Reader 0's slots are tried in turn until the certificate listed there matches dsonly.pem's
    // text; after four slots without a match the assert fails.
    for (LONG slot = 0; slot < 4 && !found; ++slot) {
        crypt_->GPKI_SetReaderSlot(0, slot, &rtn);
        BStr pems;
        crypt_->GPKI_EnumCertsToString(0x80, pems.put());
        found = lastError() == kOk && utf8(pems.get()) == cert1;
    }
    ASSERT_TRUE(found);
    // The token's PIN is six ascending digits, which flag 0x40's PIN rules refuse.
    for (const Case c : {Case{0x40, kBadPin}, Case{0, kOk}}) {
        SCOPED_TRACE(c.flags);
        BStr signedXml;
        auto pending = prompt([&] {
            // An empty PIN makes the component ask in the window; c.flags decides whether the
            // typed PIN passes the PIN rules.
            crypt_->GPKI_XMLSignTemplate(text("").get(), text(kXmlTemplate).get(), text("sig").get(), c.flags,
                                         signedXml.put());
            return static_cast<int>(lastError());
        });
        ASSERT_FALSE(person::waitForWindow(kSigningTitle).empty());
        const auto controls = person::controls(kSigningTitle);
        ASSERT_FALSE(controls.empty());
        // The login window has no "Bk" button, which tells it apart from the signing keypad.
        EXPECT_FALSE(person::find(controls, "button", "Bk").has_value()) << "the login window, not the signing keypad";
        ASSERT_TRUE(person::type(SoftHsmTokens::kUserPin));
        ASSERT_TRUE(person::key("Return"));
        ASSERT_EQ(kora::test::codeOf(pending), c.expected);
        ASSERT_TRUE(person::waitUntilGone(kSigningTitle));
        // A refused PIN must leave no signed XML, and there is nothing to verify.
        if (c.expected != kOk) {
            EXPECT_TRUE(signedXml.null());
            continue;
        }
        const auto file = tokens_->scratch("login-window-signed.xml");
        kora::test::writeFile(file, utf8(signedXml.get()));
        // xmlsec1 exits with 0 only when the enveloped signature verifies against the test root.
        const auto verified = kora::platform::runAndCaptureAll(
            {"xmlsec1", "--verify", "--trusted-pem", tokens_->pki("root.pem"), file.string()});
        EXPECT_EQ(verified.exitCode, 0) << verified.output;
    }
}

TEST_F(CardDialog, changePinWindowRefusesAMismatchAndMakesARealChange) {
    // A confirmation that differs from the new PIN is refused, and the next line shows the PIN was
    // not changed.
    EXPECT_EQ(changeInTheWindow(SoftHsmTokens::kUserPin, "654321", "654322"), kBadPin);
    EXPECT_EQ(verifyPin(SoftHsmTokens::kUserPin), kOk) << "a refused change leaves the PIN";

    ASSERT_EQ(changeInTheWindow(SoftHsmTokens::kUserPin, "654321", "654321"), kOk);
    EXPECT_EQ(verifyPin("654321"), kOk) << "the next login proves the change";
    LONG rtn = -1;
    // Puts the original PIN back with both PINs given, since the other tests log in to the shared
    // token with kUserPin.
    crypt_->GPKI_ChangePIN(text("654321").get(), text(SoftHsmTokens::kUserPin).get(), 0, &rtn);
    EXPECT_EQ(rtn, kOk);
}

} // namespace

namespace {

TEST_F(CardDialog, replugWindowWaitsForTheCardToBePulledOutAndPutBack) {
    kora::test::TempFolder noUsbTokens; // only the reader's card counts
    // Points the sysfs root at an empty folder, so no USB token is seen.
    kora::test::ScopedEnv sysfs{"KORAVELTRA_SYSFS_ROOT", noUsbTokens.path().string()};
    auto pending = prompt([&] {
        INT rtn = -1;
        // The call blocks until the card has been taken out and put back, so it runs inside
        // prompt.
        crypt_->DetectReplug(0x10000, 30, &rtn);
        return static_cast<int>(rtn);
    });
    // The window (it has no title) is up, asking to pull the card out.
    ASSERT_TRUE(kora::test::eventually([] {
        for (const auto& control : person::controls(""))
            if (control.name.find("draw out") != std::string::npos) return true;
        return false;
    }));
    ASSERT_TRUE(pcscd_->removeCard());
    // After two seconds the call is still pending, so taking the card out alone does not end it.
    EXPECT_EQ(pending.wait_for(std::chrono::seconds(2)), std::future_status::timeout) << "ended without the card";
    ASSERT_TRUE(pcscd_->insertCard());
    // Putting the card back ends the call; 30 s leaves room for the component to notice the card
    // again.
    EXPECT_EQ(kora::test::codeOf(pending, std::chrono::seconds(30)), kOk);
    EXPECT_EQ(lastError(), kOk);
}

} // namespace
