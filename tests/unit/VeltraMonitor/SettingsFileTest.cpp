// The monitor's settings file: read, defaults written, a damaged file repaired.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "MonitorState.h"
#include "SettingsFile.h"
#include "TempFolder.h"

namespace {

using kora::monitor::monitorState;
using kora::test::ScopedEnv;
using kora::test::TempFolder;

// Copies the file's whole stream buffer into a string, so the comparison covers every byte, line
// breaks included.
std::string fileText(const std::filesystem::path& path) {
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
}

TEST(SettingsFile, readsSwitchesAndRepairsOnlyWhatIsMissing) {
    // Each case gives the file's text before reading (no value means no file), the three switches
    // expected afterwards, and the exact text the file must then hold.
    struct Case {
        const char* what;
        std::optional<std::string> content; // nothing: no file
        bool screenshot, silent, autoCheck;
        std::string afterwards;
    };
    const Case cases[] = {
        {"no file", std::nullopt, false, false, true, "isScreenShot=false\nsilentmode=false\nautocheckupdate=true\n"},
        {"only silent mode", "silentmode=true", false, true, true,
         "isScreenShot=false\nsilentmode=true\nautocheckupdate=true\n"},
        {"all three, any order", "autocheckupdate=false\nisScreenShot=true\nsilentmode=false\n", true, false, false,
         "autocheckupdate=false\nisScreenShot=true\nsilentmode=false\n"},
        {"a value neither true nor false", "isScreenShot=yes\nsilentmode=true\nautocheckupdate=false\n", false, true,
         false, "isScreenShot=false\nsilentmode=true\nautocheckupdate=false\n"},
    };
    for (const auto& c : cases) {
        TempFolder data;
        ScopedEnv root("KORAVELTRA_DATA_DIR", data.path().string());
        auto& state = monitorState();
        // monitorState is shared across cases, so it is reset to the no-file results first;
        // otherwise a value left by an earlier case could pass for one that was read.
        state.screenshotMode = false, state.silentMode = false, state.autoCheckUpdate = true;
        if (c.content) {
            // The data folder starts empty, so the settings file's parent folders must exist
            // before the file can be written.
            std::filesystem::create_directories(kora::monitor::settingsFile().parent_path());
            std::ofstream(kora::monitor::settingsFile()) << *c.content;
        }
        kora::monitor::readSettings();
        EXPECT_EQ(state.screenshotMode, c.screenshot) << c.what;
        EXPECT_EQ(state.silentMode, c.silent) << c.what;
        EXPECT_EQ(state.autoCheckUpdate, c.autoCheck) << c.what;
        // A file holding all three keys with valid values keeps its own order; otherwise the file
        // is written in the fixed order, with missing keys at their defaults and "yes" replaced by
        // false.
        EXPECT_EQ(fileText(kora::monitor::settingsFile()), c.afterwards) << c.what;
    }
}

} // namespace
