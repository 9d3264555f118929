// Every window in every language, opened as the component opens it and kept as a
// screenshot in the test artefacts (<build>/test-artefacts/dialogs/<window>-<language>.png);
// each window must show and take the focus, and every control a screen reader finds in it
// (through the accessibility bus) must lie inside the window, and the window on the
// screen: none cut off by a longer text of another language.
#include <cctype>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "DialogFixture.h"
#include "Eventually.h"
#include "VeltraUtil/Languages.h"
#include "dialogs/DialogProtocol.h"
#include "platform/ChildProcess.h"
#include "platform/Spawn.h"

namespace {

using namespace kora;
using namespace kora::test;
namespace protocol = dialogs::protocol;

struct Window {
    const char* name;
    std::vector<std::string> arguments;
};

// The window's own box, in the coordinates of its controls (the accessibility bus).
std::optional<Control> windowBox(const std::string& title) {
    const auto line = platform::runAndCaptureOutput({KV_TEST_ATSPI_SCRIPT, title, "--window"});
    if (!line) return std::nullopt;
    std::istringstream fields(*line);
    Control box;
    std::string x, y, w, h;
    if (!std::getline(fields, box.role, '\t') || !std::getline(fields, box.name, '\t') ||
        !std::getline(fields, x, '\t') || !std::getline(fields, y, '\t') || !std::getline(fields, w, '\t') ||
        !std::getline(fields, h))
        return std::nullopt;
    box.x = std::atoi(x.c_str());
    box.y = std::atoi(y.c_str());
    box.width = std::atoi(w.c_str());
    box.height = std::atoi(h.c_str());
    return box;
}

bool inside(const Control& control, const Control& window) {
    return control.width > 0 && control.height > 0 && control.x >= window.x && control.y >= window.y &&
           control.x + control.width <= window.x + window.width &&
           control.y + control.height <= window.y + window.height;
}

TEST_F(DialogTest, everyWindowShowsInEveryLanguageAndIsCaptured) {
    const char* kOrigin = "https://sign.example.org";
    // Longer than a label gets: shown cut to 64 characters.
    const char* kLongOrigin = "https://a-rather-long-host-name.of-a-department.agency.example.org";
    const char* kReader = "Virtual PCD 00 00";
    const char* kLongReader = "Example Corporation Secure Keypad Reader with Display Interface [CCID] 01 00";
    const Window windows[] = {
        // The PIN windows as a page's request opens them, naming the page.
        {"signing-pin", {protocol::kSigningPin, protocol::kOriginOption, kOrigin}},
        {"login-pin", {protocol::kLoginPin, protocol::kOriginOption, kOrigin}},
        {"change-pin", {protocol::kChangePin, protocol::kOriginOption, kOrigin}},
        {"signing-pin-long-origin", {protocol::kSigningPin, protocol::kOriginOption, kLongOrigin}},
        {"verification-code", {protocol::kCode, protocol::kShuffleOption}},
        {"replug-remove", {protocol::kReplug, protocol::kModeOption, "0x10000"}},
        {"insert", {protocol::kReplug, protocol::kModeOption, "0x20000"}},
        {"please-wait", {protocol::kPleaseWait, protocol::kSecondsOption, "30"}},
        {"confirm-inserted", {protocol::kConfirmInserted}},
        {"reader-keypad", {protocol::kReaderKeypad, protocol::kOriginOption, kOrigin, protocol::kReaderOption, kReader}},
        {"reader-keypad-long-names",
         {protocol::kReaderKeypad, protocol::kOriginOption, kLongOrigin, protocol::kReaderOption, kLongReader}},
    };
    Control screen;
    std::istringstream size(platform::runAndCaptureOutput({"xdotool", "getdisplaygeometry"}).value_or(""));
    ASSERT_TRUE(size >> screen.width >> screen.height);
    for (const auto& row : kLanguages) {
        const int language = static_cast<int>(row.id);
        std::string languageName = row.englishName; // "Traditional Chinese" as "traditional-chinese"
        for (char& c : languageName)
            c = c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (const auto& window : windows) {
            std::vector<std::string> argv{KV_TEST_DIALOG_PROGRAM, window.arguments.front(), protocol::kLanguageOption,
                                          std::to_string(language)};
            argv.insert(argv.end(), window.arguments.begin() + 1, window.arguments.end());
            platform::ChildProcess dialog;
            ASSERT_TRUE(dialog.start(argv));
            const std::string name = std::string(window.name) + "-" + languageName;
            if (window.arguments.front() == std::string(protocol::kReplug) && window.name[0] == 'r') {
                EXPECT_TRUE(dialog.write("show 1 9\n", 9)); // the remove phase, nine seconds left
            }
            char ready[16] = {};
            std::size_t got = 0;
            EXPECT_EQ(dialog.read(ready, sizeof ready, got, std::chrono::seconds(10)),
                      platform::ChildProcess::Read::data)
                << name;
            EXPECT_EQ(std::string(ready, got), "ready\n") << name;
            // A window that reported ready has the focus.
            const std::string id = person::trimmed(
                platform::runAndCaptureOutput({"xdotool", "getactivewindow"}).value_or(""));
            ASSERT_FALSE(id.empty()) << name;
            // The window's controls, once the accessibility bus lists them (the windows
            // without a title are found as the only one).
            const std::string title =
                person::trimmed(platform::runAndCaptureOutput({"xdotool", "getwindowname", id}).value_or(""));
            std::vector<Control> shown;
            EXPECT_TRUE(eventually([&] { return !(shown = person::controls(title)).empty(); })) << name;
            const auto box = windowBox(title);
            ASSERT_TRUE(box) << name;
            EXPECT_TRUE(inside(*box, screen)) << name << ": the window is not wholly on the screen";
            for (const auto& control : shown)
                EXPECT_TRUE(inside(control, *box))
                    << name << ": " << control.role << " \"" << control.name << "\" at " << control.x << ","
                    << control.y << " " << control.width << "x" << control.height << " outside the window at "
                    << box->x << "," << box->y << " " << box->width << "x" << box->height;
            EXPECT_TRUE(person::screenshot(id, artefact(name))) << name;
            dialog.finish(std::chrono::seconds(5)); // end of input closes it
        }
    }
}

} // namespace
