#pragma once
// A private X desktop (tests/fixtures/xvfb-desktop.sh: Xvfb, a session bus, openbox)
// for the window tests, and what a person does on it: find a window, read its controls
// through the accessibility bus, click, type, press keys, take a screenshot. The
// process's DISPLAY and session bus point at the desktop while the object lives, so
// the dialogs the code under test starts open there.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Eventually.h"
#include "MissingTool.h"
#include "TempFolder.h"
#include "platform/Spawn.h"

namespace kora::test {

struct Control {
    std::string role; // button, label, password, text
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;
};

class XvfbDesktop {
  public:
    enum class Start { started, packagesMissing, failed };

    XvfbDesktop() = default;
    ~XvfbDesktop() {
        if (!started_) return;
        run("stop");
        for (const auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }
    XvfbDesktop(const XvfbDesktop&) = delete;
    XvfbDesktop& operator=(const XvfbDesktop&) = delete;

    Start start() {
        const int status = run("start");
        started_ = true;
        if (status == 77) return Start::packagesMissing;
        if (status != 0) return Start::failed;
        std::ifstream env(state_.path() / "env");
        std::string line;
        for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY"}) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        unsetenv("WAYLAND_DISPLAY");
        while (std::getline(env, line)) {
            const auto equals = line.find('=');
            if (equals != std::string::npos) {
                environment_.emplace_back(line.substr(0, equals), line.substr(equals + 1));
                setenv(line.substr(0, equals).c_str(), line.substr(equals + 1).c_str(), 1);
            }
        }
        return Start::started;
    }
    // Ends the X server as a log-out does (SIGTERM) and waits until it is gone.
    bool endXServer() {
        std::ifstream file(state_.path() / "xvfb.pid");
        pid_t pid = 0;
        if (!(file >> pid) || pid <= 0 || ::kill(pid, SIGTERM) != 0) return false;
        const auto gone = [pid] { // an exited process nobody reaped yet (state Z) counts as gone
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            if (!std::getline(stat, line)) return true;
            const auto close = line.rfind(')');
            return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
        };
        return eventually(gone, std::chrono::seconds(5));
    }
    // The variables that point a program at this desktop.
    const std::vector<std::pair<std::string, std::string>>& environment() const { return environment_; }

  private:
    int run(const char* command) {
        return platform::runAndWait({KV_TEST_XVFB_SCRIPT, command, state_.path().string()});
    }

    TempFolder state_;
    bool started_ = false;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    std::vector<std::pair<std::string, std::string>> environment_;
};

// What a person does on the desktop.
namespace person {

inline std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// The id of a window whose title contains `title`, waiting for it to be shown.
inline std::string waitForWindow(const std::string& title,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::string id;
    eventually(
        [&] {
            const auto found = platform::runAndCaptureOutput({"xdotool", "search", "--onlyvisible", "--name", title});
            std::istringstream ids(found.value_or(""));
            return static_cast<bool>(ids >> id);
        },
        timeout);
    return id;
}

inline bool waitUntilGone(const std::string& title, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return eventually(
        [&] { return !platform::runAndCaptureOutput({"xdotool", "search", "--onlyvisible", "--name", title}); },
        timeout);
}

// The controls of the window as the accessibility bus shows them to a screen reader.
inline std::vector<Control> controls(const std::string& title) {
    std::vector<Control> result;
    const auto listing = platform::runAndCaptureOutput({KV_TEST_ATSPI_SCRIPT, title});
    if (!listing) return result;
    std::istringstream lines(*listing);
    std::string line;
    while (std::getline(lines, line)) {
        Control control;
        std::istringstream fields(line);
        std::string x, y, w, h;
        if (std::getline(fields, control.role, '\t') && std::getline(fields, control.name, '\t') &&
            std::getline(fields, x, '\t') && std::getline(fields, y, '\t') && std::getline(fields, w, '\t') &&
            std::getline(fields, h, '\t')) {
            control.x = std::stoi(x);
            control.y = std::stoi(y);
            control.width = std::stoi(w);
            control.height = std::stoi(h);
            result.push_back(control);
        }
    }
    return result;
}

inline std::optional<Control> find(const std::vector<Control>& all, const std::string& role, const std::string& name) {
    for (const auto& control : all)
        if (control.role == role && control.name == name) return control;
    return std::nullopt;
}

inline bool clickAt(int x, int y) {
    return platform::runAndWait({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click",
                                 "1"}) == 0;
}

// Clicks the button labelled `name` in the window.
inline bool click(const std::string& title, const std::string& name) {
    const auto button = find(controls(title), "button", name);
    return button && clickAt(button->x + button->width / 2, button->y + button->height / 2);
}

// Types the text on the keyboard into the focused window. The text goes to xdotool on
// its standard input, never in its arguments.
inline bool type(const std::string& text) {
    FILE* pipe = ::popen("xdotool type --delay 15 --file -", "w");
    if (pipe == nullptr) return false;
    std::fwrite(text.data(), 1, text.size(), pipe);
    const int status = ::pclose(pipe);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool key(const std::string& keys) { return platform::runAndWait({"xdotool", "key", keys}) == 0; }

inline std::string activeWindowName() {
    return trimmed(platform::runAndCaptureOutput({"xdotool", "getactivewindow", "getwindowname"}).value_or(""));
}

// The window ids from bottom to top as the window manager stacks them.
inline std::vector<std::string> stackingOrder() {
    std::vector<std::string> ids;
    const auto text = platform::runAndCaptureOutput({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"});
    if (!text) return ids;
    std::istringstream words(text->substr(text->find('#') == std::string::npos ? 0 : text->find('#') + 1));
    std::string word;
    while (words >> word) {
        if (!word.empty() && word.back() == ',') word.pop_back();
        ids.push_back(std::to_string(std::stoul(word, nullptr, 16)));
    }
    return ids;
}

// Saves the window with its frame as a PNG artefact.
inline bool screenshot(const std::string& windowId, const std::filesystem::path& file) {
    const auto geometry = platform::runAndCaptureOutput({"xwininfo", "-id", windowId});
    if (!geometry) return false;
    int x = 0, y = 0, w = 0, h = 0;
    std::istringstream lines(*geometry);
    std::string line;
    const auto numberAfter = [&](const char* label, int& out) {
        const auto at = line.find(label);
        if (at != std::string::npos) out = std::stoi(line.substr(at + std::strlen(label)));
    };
    while (std::getline(lines, line)) {
        numberAfter("Absolute upper-left X:", x);
        numberAfter("Absolute upper-left Y:", y);
        numberAfter("Width:", w);
        numberAfter("Height:", h);
    }
    std::filesystem::create_directories(file.parent_path());
    // The window manager's frame (title bar and border) around the client area.
    int left = 0, right = 0, top = 0, bottom = 0;
    if (const auto extents = platform::runAndCaptureOutput({"xprop", "-id", windowId, "_NET_FRAME_EXTENTS"})) {
        const auto equals = extents->find('=');
        if (equals != std::string::npos &&
            std::sscanf(extents->c_str() + equals + 1, " %d, %d, %d, %d", &left, &right, &top, &bottom) != 4)
            left = right = top = bottom = 0;
    }
    return platform::runAndWait({KV_TEST_DESKTOP_TOOL, "shot", file.string(), std::to_string(std::max(0, x - left)),
                                 std::to_string(std::max(0, y - top)), std::to_string(w + left + right),
                                 std::to_string(h + top + bottom)}) == 0;
}

} // namespace person
} // namespace kora::test

// Starts the private desktop, or skips the test when its packages are not installed.
#define KV_START_XVFB_DESKTOP(desktop)                                                                      \
    do {                                                                                                    \
        const auto started_ = (desktop).start();                                                            \
        if (started_ == ::kora::test::XvfbDesktop::Start::packagesMissing)                                  \
            KV_SKIP_MISSING_TOOL("xvfb, openbox, xdotool or dbus missing");                                       \
        ASSERT_EQ(started_, ::kora::test::XvfbDesktop::Start::started) << "xvfb-desktop.sh start failed";   \
    } while (false)
