// The graphic verification code window (the tests' copy of the program, whose code the
// person reads through the accessibility bus) and the login window's PIN rules.
#include <cctype>
#include <string>

#include "DialogFixture.h"
#include "component/ComponentCodes.h"
#include "dialogs/Language.h"

namespace {

using namespace kora;
using namespace kora::test;

// The caption that `waitForWindow`, `controls` and `click` use to find the verification code
// window.
constexpr const char* kCodeTitle = "Confirm the verification code";
// The login window's English caption. It is the same text as the signing window's caption, so only
// one of the two may be open when a test looks for it.
constexpr const char* kLoginTitle = "Please input password";

// Reads the code from the accessible name of the first control whose role is "picture". An empty
// string comes back when there is none, and the size checks of 6 then fail.
std::string codeShown() {
    for (const auto& control : person::controls(kCodeTitle))
        if (control.role == "picture") return control.name;
    return {};
}

// Flips the case of every letter and leaves digits as they are, so "aB3" becomes "Ab3". The cast
// to unsigned char keeps `isupper` defined for bytes above 127.
std::string otherCase(std::string text) {
    for (char& c : text) c = std::isupper(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c))
                                                                        : static_cast<char>(std::toupper(c));
    return text;
}

class CodeDialog : public DialogTest {
  protected:
    // The base setup may have skipped or failed. Returning at once avoids choosing a language
    // without a desktop. The program is set after the base `SetUp`, because that call points the
    // prompts at `KV_TEST_DIALOG_PROGRAM`.
    void SetUp() override {
        DialogTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(dialogs::selectLanguage("english"), 0);
        dialogs::setDialogProgram(KV_TEST_DIALOG_TEST_COPY);
    }
};

TEST_F(CodeDialog, codeTypedInTheOtherCaseIsAcceptedAndAWrongOneEndsWith5038) {
    struct Case {
        int alphabet;
        bool wrong;
        int expected;
    };
    // Alphabet 0 typed correctly, only in the other case, must give 0. Alphabet 1 with its first
    // character changed must give the wrong-code result.
    for (const Case c : {Case{0, false, 0}, Case{1, true, component::kWrongVerificationCode}}) {
        auto pending = prompt([&] { return dialogs::askVerificationCode(true, c.alphabet); });
        ASSERT_FALSE(person::waitForWindow(kCodeTitle).empty());
        const std::string first = codeShown();
        ASSERT_EQ(first.size(), 6u);
        // Renew must still leave a six-character code, and the later checks use the renewed code
        // rather than the first one.
        ASSERT_TRUE(person::click(kCodeTitle, "Renew"));
        const std::string code = codeShown();
        ASSERT_EQ(code.size(), 6u);
        if (c.alphabet == 1) {
            for (char d : code) EXPECT_TRUE(d >= '2' && d <= '9') << code;
        }
        std::string typed = otherCase(code);
        // Under alphabet 1 every character is 2 to 9, so this always makes a different character.
        // For "47…" the first becomes '2'; for "25…" it becomes '3'. `otherCase` leaves digits
        // alone.
        if (c.wrong) typed[0] = typed[0] == '2' ? '3' : '2';
        ASSERT_TRUE(person::type(typed));
        ASSERT_TRUE(person::key("Return"));
        EXPECT_EQ(codeOf(pending), c.expected) << code << " typed " << typed;
        // Waiting until the window is gone keeps the next case's `waitForWindow` from finding this
        // window.
        ASSERT_TRUE(person::waitUntilGone(kCodeTitle));
    }
}

TEST_F(CodeDialog, okOnAnEmptyFieldWaitsAndCancelGives5070) {
    auto pending = prompt([&] { return dialogs::askVerificationCode(false, 0); });
    ASSERT_FALSE(person::waitForWindow(kCodeTitle).empty());
    ASSERT_TRUE(person::click(kCodeTitle, "OK"));
    // OK on an empty field must not end the prompt. A 500 ms timeout shows that the future is
    // still pending.
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    ASSERT_TRUE(person::click(kCodeTitle, "Cancel"));
    EXPECT_EQ(codeOf(pending), component::kCancelled);
}

TEST_F(CodeDialog, loginWindowWithFlag0x40RefusesPinsAgainstTheRules) {
    struct Case {
        const char* typed;
        int expected;
    };
    for (const Case c : {Case{"123456", component::kBadPin}, Case{"a1b2c3", component::kOk}}) {
        SecretBytes pin;
        auto pending = prompt([&] { return dialogs::askLoginPin(0x40, pin); });
        ASSERT_FALSE(person::waitForWindow(kLoginTitle).empty());
        ASSERT_TRUE(person::type(c.typed));
        ASSERT_TRUE(person::key("Return"));
        EXPECT_EQ(codeOf(pending), c.expected) << c.typed;
        EXPECT_EQ(std::string(pin.begin(), pin.end()), c.expected == 0 ? c.typed : "");
        ASSERT_TRUE(person::waitUntilGone(kLoginTitle));
    }
}

} // namespace
