// The signing and login PIN windows, driven as a person would: typing, clicking the
// keypad keys the accessibility bus names, Caps Lock, Enter and Escape.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "DialogFixture.h"
#include "Eventually.h"
#include "component/ComponentCodes.h"
#include "dialogs/DialogProtocol.h"
#include "dialogs/Language.h"
#include "dialogs/Requester.h"
#include "platform/ChildProcess.h"

namespace {

using namespace kora;
using namespace kora::test;
using kora::test::person::click;
using kora::test::person::controls;

// The login prompt shows the same English caption, so tests that open it also wait on this title.
constexpr const char* kSigningTitle = "Please input password";

// Copies the returned PIN bytes into a string so that the expectations can compare text.
std::string text(const SecretBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The labels of the keypad's digit row, left to right.
std::vector<std::string> digitRow(const std::vector<Control>& all) {
    // Keeps only buttons whose name is one decimal digit, which are the ten keypad digits.
    std::vector<Control> digits;
    for (const auto& control : all)
        if (control.role == "button" && control.name.size() == 1 && std::isdigit(control.name[0]))
            digits.push_back(control);
    // Sorting by x alone gives their left-to-right order. No y is compared, so all the digits are
    // taken to share one row.
    std::sort(digits.begin(), digits.end(), [](const Control& a, const Control& b) { return a.x < b.x; });
    std::vector<std::string> labels;
    for (const auto& digit : digits) labels.push_back(digit.name);
    return labels;
}

// True only if a label's name equals `label` exactly.
bool showing(const std::vector<Control>& all, const std::string& label) {
    return person::find(all, "label", label).has_value();
}

class PinDialog : public DialogTest {
  protected:
    void SetUp() override {
        DialogTest::SetUp();
        // If the desktop setup skipped or failed, the language is not selected.
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(dialogs::selectLanguage("english"), 0);
    }
};

TEST_F(PinDialog, typedPinComesBackOnEnterAndTheWindowIsCaptured) {
    SecretBytes pin;
    auto pending = prompt([&] { return dialogs::askSigningPin(pin); });
    const std::string window = person::waitForWindow(kSigningTitle);
    ASSERT_FALSE(window.empty());
    // The prompt must take the keyboard focus without a click, or the typing below would go to
    // another window.
    EXPECT_EQ(person::activeWindowName(), kSigningTitle) << "the PIN field must have the keyboard focus";
    ASSERT_TRUE(person::type("s3cret"));
    // The shot is taken while the field holds the typed text, before Return closes the window.
    EXPECT_TRUE(person::screenshot(window, artefact("signing-pin-english")));
    ASSERT_TRUE(person::key("Return"));
    EXPECT_EQ(codeOf(pending), 0);
    EXPECT_EQ(text(pin), "s3cret");
}

TEST_F(PinDialog, keypadWritesAtTheCaretReplacesTheSelectionAndBkDeletes) {
    SecretBytes pin;
    auto pending = prompt([&] { return dialogs::askSigningPin(pin); });
    ASSERT_FALSE(person::waitForWindow(kSigningTitle).empty());
    // The three digits and Bk, the delete key, leave "12" with the caret at the end.
    for (const char* key : {"1", "2", "3", "Bk"}) ASSERT_TRUE(click(kSigningTitle, key)) << key;
    ASSERT_TRUE(person::type("x"));                                       // 12x
    ASSERT_TRUE(person::key("Left"));                                     // 12|x
    ASSERT_TRUE(click(kSigningTitle, "9"));                               // 129|x
    ASSERT_TRUE(person::key("shift+Left"));                               // 12[9]x
    ASSERT_TRUE(click(kSigningTitle, "5"));                               // 125x
    // A letter key also writes at the caret, so q goes after the 5.
    ASSERT_TRUE(click(kSigningTitle, "q"));                               // 125qx
    ASSERT_TRUE(click(kSigningTitle, "OK"));
    EXPECT_EQ(codeOf(pending), 0);
    EXPECT_EQ(text(pin), "125qx");
}

TEST_F(PinDialog, capsLockSwitchesTheLetterKeysAndShowsTheWarning) {
    SecretBytes pin;
    auto pending = prompt([&] { return dialogs::askSigningPin(pin); });
    const std::string window = person::waitForWindow(kSigningTitle);
    ASSERT_FALSE(window.empty());
    const std::string warning = "\"Caps Lock\" key is on";
    EXPECT_FALSE(showing(controls(kSigningTitle), warning));

    // The physical Caps Lock key. The keypad finds out by polling, so the check below must retry.
    ASSERT_TRUE(person::key("Caps_Lock"));
    std::vector<Control> upper; // the keypad looks every 200 ms
    // Each try stores its snapshot in `upper`, so the button checks that follow use the controls
    // from the successful try.
    EXPECT_TRUE(eventually([&] { return showing(upper = controls(kSigningTitle), warning); }));
    EXPECT_TRUE(person::find(upper, "button", "Q").has_value());
    EXPECT_FALSE(person::find(upper, "button", "q").has_value());
    EXPECT_TRUE(person::screenshot(window, artefact("signing-pin-caps-lock-english")));
    // While Caps Lock is on, the letter keys write capitals, which gives the first character of
    // "Qq".
    ASSERT_TRUE(click(kSigningTitle, "Q"));

    ASSERT_TRUE(click(kSigningTitle, "Up")); // the keypad's own Caps Lock key turns it off
    std::vector<Control> lower;
    EXPECT_TRUE(eventually([&] { return !showing(lower = controls(kSigningTitle), warning); }));
    // After Caps Lock is off, the same key writes a lower-case letter.
    ASSERT_TRUE(click(kSigningTitle, "q"));
    ASSERT_TRUE(person::key("Return"));
    EXPECT_EQ(codeOf(pending), 0);
    EXPECT_EQ(text(pin), "Qq");
}

TEST_F(PinDialog, everyOpeningPlacesTheDigitsAfreshAndLettersStayInOrder) {
    std::vector<std::vector<std::string>> rows;
    for (int opening = 0; opening < 2; ++opening) {
        SecretBytes pin;
        auto pending = prompt([&] { return dialogs::askSigningPin(pin); });
        ASSERT_FALSE(person::waitForWindow(kSigningTitle).empty());
        // All the layout checks of one opening read a single snapshot of the controls.
        const auto all = controls(kSigningTitle);
        rows.push_back(digitRow(all));
        auto sorted = rows.back();
        std::sort(sorted.begin(), sorted.end());
        // Equal to 0 through 9 once sorted means the row holds exactly ten keys with each digit
        // once.
        EXPECT_EQ(sorted, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));
        const auto a = person::find(all, "button", "a");
        const auto z = person::find(all, "button", "z");
        ASSERT_TRUE(a && z);
        // The letters are in reading order: a is either on a higher row than z, or on the same row
        // and to its left.
        EXPECT_TRUE(a->y < z->y || (a->y == z->y && a->x < z->x));
        if (opening == 0) {
            // "renew" draws another order within the same opening
            ASSERT_TRUE(click(kSigningTitle, "renew"));
            rows.push_back(digitRow(controls(kSigningTitle)));
        }
        // Escape cancels, so the loop can open the window again.
        ASSERT_TRUE(person::key("Escape"));
        EXPECT_EQ(codeOf(pending), component::kCancelled);
        ASSERT_TRUE(person::waitUntilGone(kSigningTitle));
    }
    // Two equal orders in a row happen once in 3,628,800 openings.
    EXPECT_NE(rows[0], rows[1]);
    EXPECT_NE(rows[1], rows[2]);
    EXPECT_NE(rows[0], rows[2]);
}

TEST_F(PinDialog, cancelEscapeAndAnEmptyFieldGiveTheirCodes) {
    struct Case {
        const char* what;
        std::function<bool()> act;
        int expected;
    };
    const Case cases[] = {
        {"Cancel button", [] { return click(kSigningTitle, "Cancel"); }, component::kCancelled},
        {"Escape", [] { return person::key("Escape"); }, component::kCancelled},
        {"closing the window", [] { return person::key("alt+F4"); }, component::kCancelled},
        {"OK on an empty field", [] { return click(kSigningTitle, "OK"); }, component::kBadPin},
    };
    // Each case opens a new prompt with an empty `pin`, so a leftover from a previous case can't
    // pass the empty check.
    for (const auto& c : cases) {
        SecretBytes pin;
        auto pending = prompt([&] { return dialogs::askSigningPin(pin); });
        ASSERT_FALSE(person::waitForWindow(kSigningTitle).empty()) << c.what;
        ASSERT_TRUE(c.act()) << c.what;
        EXPECT_EQ(codeOf(pending), c.expected) << c.what;
        // No way of closing the window without a PIN may hand back any bytes, not even with the
        // bad-PIN result.
        EXPECT_TRUE(pin.empty()) << c.what;
        ASSERT_TRUE(person::waitUntilGone(kSigningTitle)) << c.what;
    }
}

TEST_F(PinDialog, withoutAUsableDisplayThePromptCannotBeShown) {
    struct Case {
        const char* display;
        const char* wayland;
    };
    const std::string ours = std::getenv("DISPLAY");
    // The first case has no DISPLAY at all. The second names a display that the checks expect to
    // be unusable.
    for (const Case c : {Case{nullptr, nullptr}, Case{":9", nullptr}}) {
        c.display ? setenv("DISPLAY", c.display, 1) : unsetenv("DISPLAY");
        SecretBytes pin;
        // Both the signing and the login prompts must give up with the general failure, not hang
        // on a window that can't appear.
        EXPECT_EQ(dialogs::askSigningPin(pin), component::kGeneralFailure) << (c.display ? c.display : "none");
        EXPECT_EQ(dialogs::askLoginPin(0, pin), component::kGeneralFailure);
    }
    // The loop uses only EXPECT, so this restore is always reached and later tests get the Xvfb
    // desktop back.
    setenv("DISPLAY", ours.c_str(), 1);
}

TEST_F(PinDialog, theWindowComesInFrontOfAFullScreenWindowThatHadTheFocus) {
    platform::ChildProcess other;
    // Starts the helper's full-screen window, which takes the focus before the prompt opens.
    ASSERT_TRUE(other.start({KV_TEST_DESKTOP_TOOL, "fullscreen", "Operator page"}));
    const std::string page = person::waitForWindow("Operator page");
    ASSERT_FALSE(page.empty());
    // This must hold first. Otherwise the later focus check would not show that the prompt took
    // the focus from another window.
    ASSERT_TRUE(eventually([] { return person::activeWindowName() == "Operator page"; }))
        << person::activeWindowName();

    SecretBytes pin;
    auto pending = prompt([&] { return dialogs::askSigningPin(pin); });
    const std::string window = person::waitForWindow(kSigningTitle);
    ASSERT_FALSE(window.empty());
    EXPECT_TRUE(eventually([] { return person::activeWindowName() == kSigningTitle; }))
        << person::activeWindowName();
    // The message below treats the last entry as the top-most window, so the dialog must be
    // stacked above the full-screen one.
    const auto stacking = person::stackingOrder();
    ASSERT_FALSE(stacking.empty());
    EXPECT_EQ(stacking.back(), window) << "the dialog must be the top-most window";
    ASSERT_TRUE(person::type("4711"));
    ASSERT_TRUE(person::key("Return"));
    EXPECT_EQ(codeOf(pending), 0);
    EXPECT_EQ(text(pin), "4711");
}

TEST_F(PinDialog, theThreePinWindowsNameTheRequestingPageWhenOneIsKnown) {
    const std::string origin = "https://sign.example.org:8443";
    SecretBytes pin, newPin;
    struct Case {
        const char* window;
        const char* title; // the login window's English caption is the signing one's
        std::function<int()> ask;
    };
    const Case cases[] = {
        {"signing", kSigningTitle, [&] { return dialogs::askSigningPin(pin); }},
        {"login", kSigningTitle, [&] { return dialogs::askLoginPin(0, pin); }},
        {"change", "Change Password", [&] { return dialogs::askChangePin(pin, newPin); }},
    };
    for (const auto& c : cases) {
        // Each window is opened once with a requester and once without one.
        for (const bool named : {true, false}) {
            SCOPED_TRACE(std::string(c.window) + (named ? " named" : " unnamed"));
            // The scope is built inside the prompt's lambda. It is alive around the `ask` call on
            // the same thread and ends when `ask` returns.
            auto pending = prompt([&] {
                // The component object opens this scope around each of its calls.
                const std::string asking = named ? origin : "";
                const dialogs::RequesterScope requester(asking);
                return c.ask();
            });
            const std::string window = person::waitForWindow(c.title);
            ASSERT_FALSE(window.empty());
            const auto all = controls(c.title);
            // The requester line must read exactly "Requested by " followed by the origin.
            const auto line = person::find(all, "label", "Requested by " + origin);
            EXPECT_EQ(line.has_value(), named);
            if (line) {
                // A width above zero shows the label was laid out, not just present in the tree.
                EXPECT_GT(line->width, 0);
            }
            for (const auto& control : all) {
                // Without a requester, no control may even begin with that text.
                EXPECT_TRUE(named || !control.name.starts_with("Requested by")) << control.name;
            }
            ASSERT_TRUE(person::key("Escape"));
            EXPECT_EQ(codeOf(pending), component::kCancelled);
            ASSERT_TRUE(person::waitUntilGone(c.title));
        }
    }
}

TEST_F(PinDialog, anOriginWithLineBreaksOrMarkupIsShownAsOnePlainLine) {
    // Started as the component starts it, but with the raw text: the program checks too.
    const std::string hostile = "https://evil.example\n<b>Your bank</b>\r\nhttps://bank.example";
    // The program is started directly with protocol arguments, so this checks the program's own
    // handling and not the component's.
    platform::ChildProcess dialog;
    ASSERT_TRUE(dialog.start({KV_TEST_DIALOG_PROGRAM, dialogs::protocol::kSigningPin, dialogs::protocol::kLanguageOption,
                              "2", dialogs::protocol::kOriginOption, hostile}));
    ASSERT_FALSE(person::waitForWindow(kSigningTitle).empty());
    const auto all = controls(kSigningTitle);
    EXPECT_TRUE(person::find(all, "label", "Requested by https://evil.example?<b>Your?bank</b>??https://bank.example"))
        << "the markup is shown as text, the line breaks as '?'";
    // No control name may keep a line break, so the origin can't appear as a separate line.
    for (const auto& control : all) EXPECT_EQ(control.name.find('\n'), std::string::npos) << control.name;
    dialog.finish(std::chrono::seconds(5)); // end of input closes it
}

} // namespace
