// The monitor on a private desktop as a person uses it: the tray icon and its menu read
// and clicked the way a panel does (over the indicator's D-Bus menu), the notices as the
// desktop's notification server receives them, the About box and the Print key. On a
// desktop without a StatusNotifier host the icon sits in an old-style system tray
// (trayer), clicked with the mouse; each desktop's icon is kept as a screenshot.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "MonitorHome.h"
#include "TrayHost.h"
#include "XvfbDesktop.h"
#include "platform/Spawn.h"

namespace kora::test {
namespace {

namespace fs = std::filesystem;

// True only when some whole line of the text equals the given line, so callers pass the two-space
// indent and the "[x]" or "[ ]" mark exactly as the host's menu text shows them; an empty menu
// gives false.
bool hasLine(const std::string& menu, const std::string& line) {
    std::istringstream lines(menu);
    for (std::string each; std::getline(lines, each);)
        if (each == line) return true;
    return false;
}

// Sends key down and key up as two xdotool calls with 150 ms between them. Gives false at once if
// key down fails, with no key up sent, and true only when both calls exit with 0.
bool holdKey(const std::string& key) {
    if (platform::runAndWait({"xdotool", "keydown", key}) != 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return platform::runAndWait({"xdotool", "keyup", key}) == 0;
}

// Only the files directly in the folder whose extension is ".png". directory_iterator gives them
// in no set order, so callers count them or check each one, never by position.
std::vector<fs::path> pngFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".png") files.push_back(entry.path());
    return files;
}

class TrayDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        KV_START_XVFB_DESKTOP(desktop_);
        // host_ is optional so it is built only once the desktop is up. Its constructor waits up
        // to 200 × 50 ms = 10 s for the host's ready file.
        host_.emplace();
        ASSERT_TRUE(host_->ready()) << "tray-host.py did not start";
        // setEnvironment drops any earlier entry of the same name. The desktop's values win over
        // the home's defaults, and they are in place before spawn copies the environment at
        // start().
        for (const auto& [name, value] : desktop_.environment()) home_.setEnvironment(name, value);
        // The icons go beside the copied monitor in bin. Without copy_options::recursive,
        // std::filesystem::copy takes only the files directly inside the icons folder.
        fs::copy(fs::path(KV_TEST_PROGRAM_DIR) / "icons", home_.folder() / "bin" / "icons");
    }

    // Starts the monitor and waits for its menu with the service running.
    void startMonitor() {
        home_.start();
        ASSERT_TRUE(eventually([&] { return hasLine(host_->menu(), "Stop"); }, std::chrono::seconds(15)))
            << host_->menu() << home_.logText();
    }

    // Any failure of the screenshot is ignored; the file lands in the artefact folder under the
    // given name.
    void saveScreenshot(const std::string& windowId, const std::string& name) {
        person::screenshot(windowId, fs::path(KV_TEST_ARTEFACT_DIR) / name);
    }

    XvfbDesktop desktop_;
    std::optional<TrayHost> host_;
    MonitorHome home_{"serve"};
};

TEST_F(TrayDesktop, menuCommandsDriveTheServiceAndIconsMenuAndNoticesFollowInTheChosenLanguage) {
    startMonitor();
    // The log names which kind of tray icon the monitor chose.
    EXPECT_TRUE(home_.logContains("Tray icon: StatusNotifierItem (a StatusNotifier host)")) << home_.logText();
    EXPECT_TRUE(host_->shot(fs::path(KV_TEST_ARTEFACT_DIR) / "tray-statusnotifier-running.png"));
    // The whole menu text: the language entries indented under "Language >", the current choices
    // marked "[x]".
    EXPECT_EQ(host_->menu(),
              "Stop\nRestart\nLanguage >\n  TradChinese [ ]\n  English [x]\n  Japanese [ ]\n  SimpChinese [ ]\n"
              "System hint [x]\nAbout\n[separator]\nQuit\n")
        << "no Screenshots or Turn off debug mode outside debug mode";
    // icon() gives the icon's name and its status, a line each.
    EXPECT_EQ(host_->icon(), "koraveltra-running\nActive\n");
    EXPECT_TRUE(eventually([&] { return host_->noticed("KoraVeltra turned on"); }));
    const pid_t first = home_.lastStandIn();

    ASSERT_TRUE(host_->click("Stop"));
    EXPECT_TRUE(eventually([&] { return !alive(first); })) << home_.logText();
    EXPECT_TRUE(eventually([&] { return host_->icon() == "koraveltra-stopped\nActive\n"; }));
    EXPECT_TRUE(eventually([&] { return host_->noticed("KoraVeltra turned off"); }));
    // Once stopped, Stop becomes Start and Restart goes, so "Language >" follows straight after
    // it.
    EXPECT_TRUE(eventually([&] { return host_->menu().starts_with("Start\nLanguage >\n"); })) << host_->menu();

    ASSERT_TRUE(host_->click("Start"));
    EXPECT_TRUE(eventually([&] { return home_.startLines().size() == 2 && hasLine(host_->menu(), "Restart"); }));

    // After the switch, every label is in the new language, so the later clicks use the translated
    // labels.
    ASSERT_TRUE(host_->click("TradChinese"));
    EXPECT_TRUE(eventually([&] { return host_->noticed("切換至繁體中文"); })) << "shown in the new language";
    EXPECT_TRUE(eventually([&] { return host_->menu().starts_with("停止\n重新啟動\n語言 >\n  繁體中文 [x]\n"); }))
        << host_->menu();

    // Counts the notices that came before, so only the restart's own notices are compared below.
    const auto noticesBefore = host_->notices().size();
    ASSERT_TRUE(host_->click("重新啟動"));
    EXPECT_TRUE(eventually([&] { return home_.startLines().size() == 3; })) << home_.logText();
    EXPECT_TRUE(eventually([&] { return host_->noticed("KoraVeltra 已重新啟動"); }));
    // Waits a further 800 ms after the expected notice, so a stop notice sent late would also be
    // on the list.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    const auto notices = host_->notices();
    // The iterator is offset by a signed long made from the size_t count; exactly one new notice
    // must follow the restart.
    EXPECT_EQ(std::vector<std::string>(notices.begin() + static_cast<long>(noticesBefore), notices.end()),
              std::vector<std::string>{"KoraVeltra 已重新啟動"})
        << "a restart shows no stop notice";

    const pid_t third = home_.lastStandIn();
    ASSERT_TRUE(host_->click("離開"));
    EXPECT_EQ(home_.waitForExit(std::chrono::seconds(10)), 0);
    EXPECT_FALSE(alive(third)) << "the service goes with the monitor";
}

TEST_F(TrayDesktop, silentModeHidesTheStartAndStopNoticesButNotTheLanguageSwitch) {
    startMonitor();
    // Clicking System hint turns its mark off, which the settings file below records as
    // silentmode=true.
    ASSERT_TRUE(host_->click("System hint"));
    EXPECT_TRUE(eventually([&] { return hasLine(host_->menu(), "System hint [ ]"); })) << host_->menu();
    const auto settings = home_.folder() / "data" / "KoraVeltra" / "KoraVeltraConfig";
    // The whole settings file must equal these three lines, in this order.
    EXPECT_TRUE(eventually([&] {
        std::ifstream in(settings);
        return std::string(std::istreambuf_iterator<char>(in), {}) ==
               "isScreenShot=false\nsilentmode=true\nautocheckupdate=true\n";
    }));
    const auto noticesBefore = host_->notices().size();
    ASSERT_TRUE(host_->click("Stop"));
    // With hints off, stopping adds no notice, so the test waits on the menu instead.
    EXPECT_TRUE(eventually([&] { return host_->menu().starts_with("Start\n"); }));
    // The language switch is noticed even in silent mode; after it, the Start entry carries its
    // Japanese label.
    ASSERT_TRUE(host_->click("Japanese"));
    EXPECT_TRUE(eventually([&] { return host_->noticed("に切り替え日本語"); }));
    ASSERT_TRUE(host_->click("起動する"));
    EXPECT_TRUE(eventually([&] { return home_.startLines().size() == 2; }));
    // The 800 ms gives any start or stop notice time to arrive before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(host_->notices().size(), noticesBefore + 1) << "only the language switch was shown";
}

// Covers the About box, the access code typed into the right window only, debug mode on and off,
// and Print saving screenshots only while Screenshots is checked.
TEST_F(TrayDesktop, accessCodeTypedIntoTheAboutBoxSwitchesDebugModeAndThenPrintSavesScreenshots) {
    startMonitor();
    ASSERT_TRUE(host_->click("About"));
    const std::string about = person::waitForWindow("KoraVeltra Monitor");
    ASSERT_FALSE(about.empty());
    saveScreenshot(about, "about-english.png");

    // The code typed into another window is not the About box's to hear.
    const pid_t other = platform::spawnDetached({"xmessage", "-name", "other", "-title", "Other window", "other"});
    const std::string otherId = person::waitForWindow("Other window");
    ASSERT_FALSE(otherId.empty());
    platform::runAndWait({"xdotool", "windowactivate", "--sync", otherId});
    // The code goes to the other window, which has the focus after the synchronous activation.
    ASSERT_TRUE(person::type("wkftnr"));
    // An absent notice cannot be waited for, so the test sleeps 800 ms and then checks.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_FALSE(host_->noticed("Turn on debug mode"));
    ::kill(other, SIGTERM);

    platform::runAndWait({"xdotool", "windowactivate", "--sync", about});
    ASSERT_TRUE(person::type("wkftnr"));
    EXPECT_TRUE(eventually([&] { return host_->noticed("Turn on debug mode"); })) << home_.logText();
    EXPECT_TRUE(person::waitUntilGone("KoraVeltra Monitor")) << "the code closes the box";
    // Debug mode writes this file into the runtime folder; turning it off removes it again
    // (checked at the end).
    EXPECT_TRUE(fs::exists(home_.folder() / "run" / "KoraVeltra.ini")) << "the log settings file for the service";
    EXPECT_TRUE(eventually([&] { return hasLine(host_->menu(), "Turn off debug mode"); })) << host_->menu();
    // The log must hold no line about the keys typed.
    EXPECT_EQ(home_.logText().find("User pressed"), std::string::npos) << "no key is logged";

    // Screenshots: off, Print does nothing; on, one file per press, each named in its notice.
    const auto desktop = home_.folder() / "desktop";
    // Print pressed before Screenshots is checked; after 500 ms the desktop folder must still hold
    // no PNG.
    ASSERT_TRUE(holdKey("Print"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(pngFiles(desktop).empty());
    // Screenshots is an entry that only debug mode adds.
    ASSERT_TRUE(host_->click("Screenshots"));
    EXPECT_TRUE(eventually([&] { return hasLine(host_->menu(), "Screenshots [x]"); })) << host_->menu();
    ASSERT_TRUE(holdKey("Print"));
    ASSERT_TRUE(eventually([&] { return pngFiles(desktop).size() == 1; })) << home_.logText();
    ASSERT_TRUE(holdKey("Print"));
    ASSERT_TRUE(eventually([&] { return pngFiles(desktop).size() == 2; })) << home_.logText();
    // Each file's name starts with the fixed prefix.
    for (const auto& file : pngFiles(desktop)) {
        EXPECT_TRUE(file.filename().string().starts_with("KoraVeltra Screenshots ")) << file;
        std::ifstream in(file, std::ios::binary);
        char magic[4] = {};
        in.read(magic, 4);
        // A PNG file starts with one byte and then the letters "PNG", so bytes 1 to 3 are
        // compared.
        EXPECT_EQ(std::string(magic + 1, 3), "PNG") << file;
        // The notice names the file by its full path.
        EXPECT_TRUE(eventually([&] { return host_->noticed("Output " + file.string() + " to desktop success"); }))
            << file;
    }

    ASSERT_TRUE(host_->click("Turn off debug mode"));
    EXPECT_TRUE(eventually([&] { return host_->noticed("Turn off debug mode"); }));
    // Turning debug mode off removes its entry from the menu again.
    EXPECT_TRUE(eventually([&] { return !hasLine(host_->menu(), "Turn off debug mode"); })) << host_->menu();
    EXPECT_FALSE(fs::exists(home_.folder() / "run" / "KoraVeltra.ini"));
}

// The codes are keys' places: on a Russian layout W K F T N R type "цлаетк".
TEST_F(TrayDesktop, accessCodeIsMatchedByTheKeysPlacesOnANonLatinLayout) {
    // The X keyboard is switched to the Russian layout before the monitor starts, so the About box
    // reads keys under that layout.
    ASSERT_EQ(platform::runAndWait({"setxkbmap", "ru"}), 0)
        << "setxkbmap (x11-xkb-utils) or xkb-data missing";
    startMonitor();
    ASSERT_TRUE(host_->click("About"));
    const std::string about = person::waitForWindow("KoraVeltra Monitor");
    ASSERT_FALSE(about.empty());
    platform::runAndWait({"xdotool", "windowactivate", "--sync", about});
    // These letters come from the same keys as the Latin code used in the test above.
    ASSERT_TRUE(person::type("цлаетк"));
    EXPECT_TRUE(eventually([&] { return host_->noticed("Turn on debug mode"); })) << home_.logText();
    EXPECT_TRUE(person::waitUntilGone("KoraVeltra Monitor")) << "the code closes the box";
}

TEST_F(TrayDesktop, secondStartOpensTheFirstMonitorsAboutBox) {
    startMonitor();
    // The second monitor ends with 0, and the About box that then opens belongs to the first.
    EXPECT_EQ(home_.runAnother(), 0);
    const std::string about = person::waitForWindow("KoraVeltra Monitor");
    ASSERT_FALSE(about.empty()) << home_.logText();
    // Enter presses the box's OK button.
    platform::runAndWait({"xdotool", "windowactivate", "--sync", about});
    EXPECT_TRUE(person::key("Return"));
    EXPECT_TRUE(person::waitUntilGone("KoraVeltra Monitor"));
    // The first monitor still runs its service after the second one ended.
    EXPECT_TRUE(hasLine(host_->menu(), "Stop")) << "the first monitor goes on";
}

// The X server ends (the user logs out of an X session): the monitor stops the service
// the way its Quit does before it ends, and leaves no service behind.
TEST_F(TrayDesktop, endedXServerStopsTheServiceAndEndsTheMonitor) {
    startMonitor();
    const pid_t service = home_.lastStandIn();
    // Ends only the X server; the monitor must notice that the display closed.
    ASSERT_TRUE(desktop_.endXServer());
    EXPECT_EQ(home_.waitForExit(std::chrono::seconds(20)), 0) << home_.logText();
    EXPECT_FALSE(alive(service));
    EXPECT_TRUE(home_.logContains("Display closed: ")) << home_.logText();
    EXPECT_TRUE(home_.logContains("Click MonitorFinal"));
    EXPECT_TRUE(home_.logContains("kill KoraVeltra.exe success")) << "ended by its final function";
    // The starts file keeps one line, so nothing started the service again on the way out.
    EXPECT_EQ(home_.startLines().size(), 1U) << "no service started after the stop";
}

// The self-check's "tray" line as it reads this desktop (the desktop's display and bus).
std::string doctorTrayLine(const XvfbDesktop& desktop, const MonitorHome& home,
                           const std::string& currentDesktop) {
    // env -u WAYLAND_DISPLAY makes the self-check read the X display. The home's folders are
    // passed so it reads the same settings as the monitor, and the pcsc socket name points into
    // the home. The desktop's own variables follow.
    std::vector<std::string> argv{"env",
                                  "-u",
                                  "WAYLAND_DISPLAY",
                                  "XDG_CURRENT_DESKTOP=" + currentDesktop,
                                  "HOME=" + home.folder().path().string(),
                                  "XDG_RUNTIME_DIR=" + (home.folder() / "run").string(),
                                  "XDG_CONFIG_HOME=" + (home.folder() / "config").string(),
                                  "KORAVELTRA_DATA_DIR=" + (home.folder() / "data").string(),
                                  "PCSCLITE_CSOCK_NAME=" + (home.folder() / "no-pcscd").string()};
    for (const auto& [name, value] : desktop.environment())
        argv.push_back(name + "=" + value);
    argv.insert(argv.end(), {KV_TEST_SERVICE_PROGRAM, "--doctor"});
    // runAndCaptureAll keeps the output even when the self-check exits 1 because another line
    // failed.
    std::istringstream lines(platform::runAndCaptureAll(argv).output); // a "fail" line elsewhere exits 1
    // Each line reads "<status> <name> ..."; the first whose second word is "tray" is returned
    // whole, and none gives an empty string.
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string status, name;
        if (words >> status >> name && name == "tray") return line;
    }
    return {};
}

// A desktop without a StatusNotifier host: only the notification server on the bus, and
// trayer as the old-style (XEmbed) system tray once a test starts it.
class OldTrayDesktop : public ::testing::Test {
  protected:
    // The same setup as TrayDesktop, but the host serves notices only, so no StatusNotifier host
    // is on the bus.
    void SetUp() override {
        KV_START_XVFB_DESKTOP(desktop_);
        host_.emplace(TrayHost::Kind::noticesOnly);
        ASSERT_TRUE(host_->ready()) << "tray-host.py did not start";
        for (const auto& [name, value] : desktop_.environment())
            home_.setEnvironment(name, value);
        fs::copy(fs::path(KV_TEST_PROGRAM_DIR) / "icons", home_.folder() / "bin" / "icons");
    }
    void TearDown() override {
        // trayer is only sent SIGTERM here; it is not waited for.
        if (trayer_ > 0) ::kill(trayer_, SIGTERM);
    }

    // The system tray along the screen's top edge; its window id.
    std::string startTray() {
        // A 120 × 40 pixel tray at the top right, docked, so the icon has a small, known window to
        // sit in.
        trayer_ = platform::spawnDetached({"trayer", "--edge", "top", "--align", "right", "--widthtype",
                                           "pixel", "--width", "120", "--heighttype", "pixel", "--height",
                                           "40", "--transparent", "false", "--SetDockType", "true"});
        std::string window;
        // eventually's result is ignored: an empty id means nothing showed in its default time,
        // and callers check for that.
        eventually([&] {
            window = person::trimmed(
                platform::runAndCaptureOutput({"xdotool", "search", "--onlyvisible", "--class", "trayer"})
                    .value_or(""));
            // xdotool search may list several windows, one per line; only the first is kept.
            window = window.substr(0, window.find('\n'));
            return !window.empty();
        });
        return window;
    }

    // The tray icon's window: the one GtkStatusIcon embeds, named after the icon.
    std::string iconWindow() {
        std::string window;
        eventually([&] {
            // The icon's window is found by its class name "KoraVeltraMonitor".
            window = person::trimmed(platform::runAndCaptureOutput({"xdotool", "search", "--onlyvisible",
                                                                    "--classname", "KoraVeltraMonitor"})
                                         .value_or(""));
            window = window.substr(0, window.find('\n'));
            return !window.empty();
        });
        return window;
    }

    // Moves the pointer to 8,8 inside the window, then clicks button "1" (left) or "3" (right)
    // repeat times, 80 ms apart. A repeat of 2 makes the double click. True only when both xdotool
    // calls exit with 0.
    bool clickWindow(const std::string& window, const char* button, int repeat = 1) {
        // No --sync: xdotool would wait for a move that does not happen when the pointer
        // is there already.
        return platform::runAndWait({"xdotool", "mousemove", "--window", window, "8", "8"}) == 0 &&
               platform::runAndWait({"xdotool", "click", "--repeat", std::to_string(repeat), "--delay", "80",
                                     button}) == 0;
    }

    XvfbDesktop desktop_;
    std::optional<TrayHost> host_;
    MonitorHome home_{"serve"};
    pid_t trayer_ = -1;
};

TEST_F(OldTrayDesktop, theIconSitsInTheSystemTrayOpensItsMenuAndAboutBoxAndMovesToAPanelThatStartsLater) {
    const std::string tray = startTray();
    ASSERT_FALSE(tray.empty()) << "trayer did not show";
    // Started after trayer, so a system tray is already there when the monitor looks for one.
    home_.start();
    ASSERT_TRUE(
        eventually([&] { return home_.logContains("Tray icon: GtkStatusIcon (no StatusNotifier watcher)"); },
                   std::chrono::seconds(15)))
        << home_.logText();
    EXPECT_TRUE(eventually([&] { return home_.startLines().size() == 1; }));
    const std::string icon = iconWindow();
    ASSERT_FALSE(icon.empty()) << "no icon window embedded in the tray";
    // Gives the running icon 500 ms to be drawn before the shot.
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the running icon drawn
    EXPECT_TRUE(person::screenshot(tray, fs::path(KV_TEST_ARTEFACT_DIR) / "tray-system-tray-running.png"));

    // A left double click opens the About box, as on the system's own tray.
    ASSERT_TRUE(clickWindow(icon, "1", 2));
    const std::string about = person::waitForWindow("KoraVeltra Monitor");
    ASSERT_FALSE(about.empty()) << home_.logText();
    platform::runAndWait({"xdotool", "windowactivate", "--sync", about});
    EXPECT_TRUE(person::key("Return"));
    EXPECT_TRUE(person::waitUntilGone("KoraVeltra Monitor"));

    // A right click opens the menu at the pointer; its first entry stops the service.
    ASSERT_TRUE(clickWindow(icon, "3"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(platform::runAndWait({KV_TEST_DESKTOP_TOOL, "shot",
                                      (fs::path(KV_TEST_ARTEFACT_DIR) / "tray-system-tray-menu.png").string(),
                                      "900", "0", "380", "300"}) == 0);
    // Down then Return picks the menu's first entry, Stop, while the service runs.
    ASSERT_TRUE(person::key("Down"));
    ASSERT_TRUE(person::key("Return"));
    EXPECT_TRUE(eventually([&] { return home_.logContains("Click Veltra Stop"); })) << home_.logText();

    // A panel with a StatusNotifier host comes up: the icon moves over to it.
    host_.reset();
    host_.emplace(TrayHost::Kind::statusNotifier);
    ASSERT_TRUE(host_->ready());
    EXPECT_TRUE(
        eventually([&] { return host_->icon() == "koraveltra-stopped\nActive\n"; }, std::chrono::seconds(15)))
        << home_.logText();
    EXPECT_TRUE(home_.logContains("Tray icon: StatusNotifierItem (a StatusNotifier host)"));
    EXPECT_TRUE(host_->menu().starts_with("Start\n")) << host_->menu();
}

// GNOME without its AppIndicator extension has neither kind of tray: the monitor goes on
// keeping the service, and the self-check names the extension to install.
TEST_F(OldTrayDesktop, withoutAnyTrayTheMonitorKeepsTheServiceAndTheSelfCheckNamesGnomesExtension) {
    // No trayer and no StatusNotifier host: the monitor must still start its service.
    home_.start();
    ASSERT_TRUE(eventually([&] { return home_.startLines().size() == 1; }, std::chrono::seconds(15)))
        << home_.logText();
    EXPECT_TRUE(home_.logContains("Tray icon: GtkStatusIcon (no StatusNotifier watcher)")) << home_.logText();

    // Given a GNOME desktop name, the warning names the extension package and the command that
    // enables it.
    const std::string gnome = doctorTrayLine(desktop_, home_, "ubuntu:GNOME");
    EXPECT_TRUE(gnome.starts_with("warn")) << gnome;
    EXPECT_NE(gnome.find("sudo apt install gnome-shell-extension-appindicator"), std::string::npos) << gnome;
    EXPECT_NE(gnome.find("gnome-extensions enable ubuntu-appindicators@ubuntu.com"), std::string::npos)
        << gnome;
    // Given any other desktop, the warning does not mention GNOME.
    const std::string other = doctorTrayLine(desktop_, home_, "XFCE");
    EXPECT_TRUE(other.starts_with("warn")) << other;
    EXPECT_EQ(other.find("gnome"), std::string::npos) << other;

    // With trayer up, the same GNOME desktop check gives "ok".
    ASSERT_FALSE(startTray().empty());
    EXPECT_TRUE(doctorTrayLine(desktop_, home_, "ubuntu:GNOME").starts_with("ok"))
        << "the system tray shows it";
    host_.reset();
    host_.emplace(TrayHost::Kind::statusNotifier);
    // With a StatusNotifier host on the bus, the line says so.
    const std::string panel = doctorTrayLine(desktop_, home_, "ubuntu:GNOME");
    EXPECT_NE(panel.find("a StatusNotifier host shows"), std::string::npos) << panel;
}

} // namespace
} // namespace kora::test
