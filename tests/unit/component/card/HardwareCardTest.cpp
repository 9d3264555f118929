// The component's signatures on a hardware-like card: the opensc driver in front of the
// fixture's virtual CAC card in the vpcd reader, reached through a real pcscd. The driver
// shows hardware reader slots, so the component keeps it initialised from its first use;
// these tests take the card out, put another in, give a wrong PIN and restart pcscd
// between calls, and check every signature with openssl.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <p11-kit-1/p11-kit/pkcs11.h>

#include "ComponentOnCard.h"
#include "Eventually.h"
#include "KoraLxGPKICrypt/IKoraLxGPKICrypt.h"
#include "MissingTool.h"
#include "TempFolder.h"
#include "TestPki.h"
#include "VirtualPcscd.h"
#include "com/Bstr.h"
#include "com/ComPtr.h"
#include "com/Runtime.h"
#include "component/ComponentCodes.h"
#include "platform/Files.h"
#include "platform/Spawn.h"

#ifdef KV_TEST_VIRTUAL_CAC_PROGRAM

namespace {

namespace fs = std::filesystem;
using namespace kora::com;
using namespace kora::component;

constexpr const char* kOpenscDriverFolder = "/usr/lib/x86_64-linux-gnu";
constexpr const char* kOpenscDriver = "opensc-pkcs11.so";
constexpr const char* kCardPin = "123456";
constexpr int kPinIncorrect = 9039;
constexpr int kUserNotLoggedIn = 9063;
constexpr LONG kFlagNoLogin = 0x1000;

BStr text(const std::string& utf8) {
    return BStr::fromUtf8(utf8);
}
std::string utf8(BSTR value) {
    return bstrToUtf8(value).value_or("<invalid>");
}
std::string readFile(const fs::path& path) {
    return kora::platform::readWholeFile(path).value_or("");
}

// Its own pcscd per test, with card A in the reader at the start.
class HardwareCard : public kora::test::ComponentOnCard<> {
  protected:
    static void SetUpTestSuite() {
        ComponentOnCard::SetUpTestSuite();
        unsetenv("DISPLAY"); // no PIN dialog: every call here passes its PIN
        unsetenv("WAYLAND_DISPLAY");
        folder_ = new kora::test::TempFolder();
        // Card A holds the "sign" pair, card B the "sign2" pair of the same test PKI.
        cardsMade_ = fs::exists(fs::path(kOpenscDriverFolder) / kOpenscDriver) &&
                     kora::platform::runAndCaptureOutput(
                         {"bash", KV_TEST_CAC_CARD_SCRIPT, card("A"), card("pki"), "sign"}) &&
                     kora::platform::runAndCaptureOutput(
                         {"bash", KV_TEST_CAC_CARD_SCRIPT, card("B"), card("pki"), "sign2"});
        // Counts the driver's initialisations (its debug log names every C_Initialize).
        std::ofstream(folder_->path() / "opensc.conf")
            << "app default {\n  debug = 3;\n  debug_file = " << (folder_->path() / "opensc.log").string()
            << ";\n}\n";
        setenv("OPENSC_CONF", (folder_->path() / "opensc.conf").c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
        ComponentOnCard::TearDownTestSuite();
    }
    static std::string card(const char* name) { return (folder_->path() / name).string(); }
    static std::string database(const char* name) { return card(name) + "/db"; }
    static std::string pki(const std::string& file) { return card("pki") + "/" + file; }

    std::string driverFolder() const override { return kOpenscDriverFolder; }
    std::string driverName() const override { return kOpenscDriver; }
    bool sharesPcscd() const override { return false; }

    void SetUp() override {
        if (!cardsMade_) KV_SKIP_MISSING_TOOL("the opensc driver or the NSS tools are missing");
        pcscd_ = std::make_unique<kora::test::VirtualPcscd>(database("A"));
        KV_START_VIRTUAL_PCSCD(*pcscd_);
        ComponentOnCard::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        LONG rtn = -1;
        crypt_->GPKI_SetReaderSlot(0, 0, &rtn);
        ASSERT_TRUE(waitForCard()) << "the card was not seen in the reader";
    }
    void TearDown() override {
        ComponentOnCard::TearDown();
        pcscd_.reset();
    }

    // Whether the component sees the card's certificates in the reader.
    bool cardSeen() {
        BStr pems;
        crypt_->GPKI_EnumCertsToString(0, pems.put());
        return lastError() == kOk && !utf8(pems.get()).empty();
    }
    // The reader sees a card a moment after it went in, and sees it gone a moment after.
    bool waitForCard() {
        return kora::test::eventually([&] { return cardSeen(); });
    }
    bool waitForNoCard() {
        return kora::test::eventually([&] { return !cardSeen(); });
    }
    // Signs `content`; the signer's certificate as PEM when the SignedData verifies against
    // the test root and holds the content, else a text saying what failed.
    std::string signedBy(const std::string& content, const char* pin = kCardPin, LONG flags = 0) {
        BStr signature;
        crypt_->GPKI_SignData(text(pin).get(), text(content).get(), nullptr, flags, signature.put());
        if (lastError() != kOk) return "error " + std::to_string(lastError());
        return signerOf(utf8(signature.get()), content);
    }
    static std::string signerOf(const std::string& base64, const std::string& content) {
        const fs::path pem = folder_->path() / "signed.pem";
        const fs::path signer = folder_->path() / "signer.pem";
        kora::test::writeFile(pem, "-----BEGIN PKCS7-----\n" + base64 + "-----END PKCS7-----\n");
        const auto verified = kora::platform::runAndCaptureOutput(
            {"openssl", "cms", "-verify", "-inform", "PEM", "-in", pem.string(), "-CAfile", pki("root.pem"),
             "-purpose", "any", "-signer", signer.string()});
        if (!verified || *verified != content) return "not verified";
        return readFile(signer);
    }
    // The same, signed on the kept signing session (GPKI_SignInit before).
    std::string updateSignedBy(const std::string& content) {
        BStr signature;
        crypt_->GPKI_SignDataUpdate(text(content).get(), nullptr, 0, 4, signature.put());
        if (lastError() != kOk) return "error " + std::to_string(lastError());
        return signerOf(utf8(signature.get()), content);
    }
    static std::string certificate(const char* name) {
        return kora::platform::runAndCaptureOutput(
                   {"openssl", "x509", "-in", pki(std::string(name) + ".pem")})
            .value_or("none");
    }
    static std::size_t driverInitialisations() {
        const std::string log = readFile(folder_->path() / "opensc.log");
        std::size_t count = 0;
        for (auto at = log.find("C_Initialize("); at != std::string::npos;
             at = log.find("C_Initialize(", at + 1))
            ++count;
        return count;
    }

    std::unique_ptr<kora::test::VirtualPcscd> pcscd_; // this test's, not the program's

    static inline kora::test::TempFolder* folder_ = nullptr;
    static inline bool cardsMade_ = false;
};

TEST_F(HardwareCard, theDriverStaysInitialisedAndSignsAgainOnceTheCardIsBack) {
    ASSERT_EQ(signedBy("first"), certificate("sign"));
    const std::size_t initialised = driverInitialisations();
    EXPECT_EQ(signedBy("second"), certificate("sign"));

    ASSERT_TRUE(pcscd_->removeCard());
    ASSERT_TRUE(waitForNoCard());
    const std::string withoutCard = signedBy("no card");
    EXPECT_EQ(withoutCard.rfind("error ", 0), 0u) << "nothing is signed without the card";

    ASSERT_TRUE(pcscd_->insertCard());
    ASSERT_TRUE(waitForCard());
    EXPECT_EQ(signedBy("card back"), certificate("sign"));
    EXPECT_EQ(driverInitialisations(), initialised) << "the driver was initialised once and kept";
}

TEST_F(HardwareCard, anotherCardInTheReaderSignsWithItsOwnKey) {
    ASSERT_EQ(signedBy("card A"), certificate("sign"));
    ASSERT_TRUE(pcscd_->removeCard());
    ASSERT_TRUE(waitForNoCard());
    ASSERT_TRUE(pcscd_->insertCard(database("B")));
    ASSERT_TRUE(waitForCard());
    EXPECT_EQ(signedBy("card B"), certificate("sign2"));
}

// The card checks the PIN at every call; the login of one call is not left for the next.
TEST_F(HardwareCard, everyCallProvesItsPinOnTheCard) {
    ASSERT_EQ(signedBy("right pin"), certificate("sign"));
    EXPECT_EQ(signedBy("wrong pin", "654321"), "error " + std::to_string(kPinIncorrect));
    EXPECT_EQ(signedBy("no login", "", kFlagNoLogin), "error " + std::to_string(kUserNotLoggedIn));
    EXPECT_EQ(signedBy("right pin again"), certificate("sign"));
}

// The driver host process of this program that runs the driver file; 0 when none runs.
pid_t driverHostOf(const std::string& driver) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        long parent = 0;
        char state = 0;
        if (close == std::string::npos ||
            std::sscanf(text.c_str() + close + 1, " %c %ld", &state, &parent) != 2 || parent != getpid() ||
            state == 'Z')
            continue;
        std::ifstream commandLine(entry.path() / "cmdline");
        const std::string arguments((std::istreambuf_iterator<char>(commandLine)),
                                    std::istreambuf_iterator<char>());
        if (arguments.find("KoraVeltraDriverHost") != std::string::npos &&
            arguments.find(driver) != std::string::npos)
            return static_cast<pid_t>(std::stol(name));
    }
    return 0;
}

// The kept driver's process ends between two calls (a driver that crashed on its own): the
// next call starts it afresh and signs.
TEST_F(HardwareCard, aKeptDriverWhoseProcessEndedSignsAgain) {
    ASSERT_EQ(signedBy("kept"), certificate("sign"));
    const pid_t host = driverHostOf(kOpenscDriver);
    ASSERT_GT(host, 0) << "the driver runs in a child process kept while it serves";
    ASSERT_EQ(kill(host, SIGKILL), 0);
    EXPECT_EQ(signedBy("after"), certificate("sign"));
    EXPECT_NE(driverHostOf(kOpenscDriver), host);
}

// The kept driver's PC/SC handles die with pcscd: the calls after its restart work on a
// driver initialised afresh, and a kept signing session is opened again by the page.
TEST_F(HardwareCard, signsAgainAfterPcscdWasRestarted) {
    LONG rtn = -1;
    crypt_->GPKI_SignInit(text(kCardPin).get(), 0, &rtn);
    ASSERT_EQ(rtn, kOk);
    ASSERT_EQ(updateSignedBy("kept session"), certificate("sign"));
    ASSERT_EQ(signedBy("before"), certificate("sign"));
    pcscd_->stop();
    EXPECT_EQ(signedBy("while stopped").rfind("error ", 0), 0u);
    KV_START_VIRTUAL_PCSCD(*pcscd_);
    ASSERT_TRUE(waitForCard());
    EXPECT_EQ(signedBy("after"), certificate("sign"));
    EXPECT_EQ(updateSignedBy("old session").rfind("error ", 0), 0u)
        << "the session opened before the restart ended";
    crypt_->GPKI_SignInit(text(kCardPin).get(), 0, &rtn);
    ASSERT_EQ(rtn, kOk);
    EXPECT_EQ(updateSignedBy("new session"), certificate("sign"));
}

} // namespace

#endif
