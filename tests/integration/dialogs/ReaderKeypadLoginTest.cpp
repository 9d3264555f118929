// A token that takes its PIN on the reader's own keypad, through the real component as
// the adapter uses it: no PIN window and no signing keypad on the computer, the
// reader-keypad window while the driver (in its own process) waits for the reader, and
// today's codes for a wrong PIN and a cancel. The "reader" is the test driver: SoftHSM
// reporting a protected authentication path and reading what is typed on its keypad from
// a file the test writes.
#include <filesystem>
#include <fstream>
#include <string>

#include "ComponentOnCard.h"
#include "DialogFixture.h"
#include "KoraLxGPKICrypt/IKoraLxGPKICrypt.h"
#include "SoftHsmTokens.h"
#include "TempFolder.h"
#include "TestPki.h"
#include "com/Bstr.h"
#include "component/ComponentCodes.h"
#include "platform/Spawn.h"

namespace {

namespace fs = std::filesystem;
using namespace kora::com;
using namespace kora::component;
using kora::test::SoftHsmTokens;
namespace person = kora::test::person;

constexpr const char* kKeypadTitle = "Enter PIN on card reader";
constexpr const char* kSigningTitle = "Please input password";
constexpr const char* kDriverName = "libkeypadreader.so";
constexpr int kPinIncorrect = 9039;

BStr text(const std::string& utf8) { return BStr::fromUtf8(utf8); }

// The window names the reader as the driver's slot describes it.
bool namesTheReader(const std::vector<kora::test::Control>& controls) {
    for (const auto& control : controls)
        if (control.role == "label" && control.name.rfind("Card reader: ", 0) == 0 &&
            control.name.size() > std::string("Card reader: ").size())
            return true;
    return false;
}

class ReaderKeypadLogin : public kora::test::ComponentOnCard<kora::test::DialogTest> {
  protected:
    static void SetUpTestSuite() {
        tokens_ = SoftHsmTokens::get();
        folder_ = new kora::test::TempFolder();
        const fs::path driver = folder_->path() / kDriverName;
        fs::copy_file(KV_TEST_FAULTY_DRIVER, driver, fs::copy_options::overwrite_existing);
        std::ofstream(driver.string() + ".faults") << "keypad " << keypadFile() << "\n";
        ComponentOnCard::SetUpTestSuite();
    }
    static void TearDownTestSuite() {
        ComponentOnCard::TearDownTestSuite();
        delete folder_;
        folder_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(tokens_, nullptr) << "the SoftHSM tokens could not be made";
        ComponentOnCard::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(chooseMainToken());
    }
    std::string driverFolder() const override { return folder_->path().string(); }
    std::string driverName() const override { return kDriverName; }

    static std::string keypadFile() { return (folder_->path() / "keypad").string(); }
    // What the person types on the reader ("" = the reader's own Cancel key).
    static void typeOnReader(const std::string& pin) {
        const std::string staged = keypadFile() + ".typing";
        std::ofstream(staged) << pin;
        fs::rename(staged, keypadFile());
    }

    bool verifies(BSTR signature, const std::string& content) {
        const auto pem = tokens_->scratch("keypad-signed.pem");
        kora::test::writeFile(pem, "-----BEGIN PKCS7-----\n" + bstrToUtf8(signature).value_or("") +
                                       "-----END PKCS7-----\n");
        const auto verified = kora::platform::runAndCaptureOutput(
            {"openssl", "cms", "-verify", "-inform", "PEM", "-in", pem.string(), "-CAfile",
             tokens_->pki("root.pem"), "-purpose", "any"});
        return verified && *verified == content;
    }

    static inline const SoftHsmTokens* tokens_ = nullptr;
    static inline kora::test::TempFolder* folder_ = nullptr;
};

TEST_F(ReaderKeypadLogin, thePinComesFromTheReaderWhileItsWindowShowsAndCancelGivesTheWindowsCode) {
    struct Case {
        const char* pagePin;   // what the page sent ("" asks)
        const char* onReader;  // typed on the reader; nullptr: the person cancels the window
        int expected;
    };
    const Case cases[] = {
        {"", SoftHsmTokens::kUserPin, kOk},
        {"000000", SoftHsmTokens::kUserPin, kOk}, // the page's PIN is not used for this token
        {"", "000000", kPinIncorrect},
        {"", "", kCancelled},    // Cancel on the reader
        {"", nullptr, kCancelled}, // Cancel in the window
        {"", SoftHsmTokens::kUserPin, kOk}, // after a cancel ended the driver's process
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("page PIN '") + c.pagePin + "', reader " + (c.onReader ? c.onReader : "<window>"));
        const std::string content = std::string("signed on the reader's keypad ") + c.pagePin;
        BStr signature;
        auto pending = prompt([&] {
            crypt_->GPKI_SignData(text(c.pagePin).get(), text(content).get(), nullptr, 0, signature.put());
            return static_cast<int>(lastError());
        });
        ASSERT_FALSE(person::waitForWindow(kKeypadTitle).empty());
        EXPECT_TRUE(namesTheReader(person::controls(kKeypadTitle)));
        EXPECT_FALSE(kora::platform::runAndCaptureOutput({"xdotool", "search", "--onlyvisible", "--name", kSigningTitle}))
            << "no PIN is asked on the computer";
        if (c.onReader != nullptr) {
            typeOnReader(c.onReader);
        } else {
            ASSERT_TRUE(person::click(kKeypadTitle, "Cancel"));
        }
        ASSERT_EQ(kora::test::codeOf(pending, std::chrono::seconds(30)), c.expected);
        EXPECT_TRUE(person::waitUntilGone(kKeypadTitle));
        if (c.expected == kOk) {
            EXPECT_TRUE(verifies(signature.get(), content));
        }
        fs::remove(keypadFile());
    }
}

} // namespace
