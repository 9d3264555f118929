// Raising the windows an adapter call opens (the PIN dialog, a child process of the
// service) above the browser: every top-level window that comes up during the call is
// made topmost once; windows that existed before are left alone.
#include "WindowRaising.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "VeltraUtil/Log.h"
#include "platform/TopLevelWindows.h"

namespace kora::veltra {

namespace {

using platform::WindowId;

constexpr auto kRound = std::chrono::milliseconds(300);
constexpr const char* kNeverRaised[] = {"MSCTFIME UI", "Default IME"};

enum class Mode { collecting, raising };

struct Raising {
    std::unique_ptr<platform::TopLevelWindows> desktop;
    pid_t target = 0;
    bool allProcesses = false;
    Mode mode = Mode::collecting;
    std::vector<WindowId> seen;
    std::atomic<bool> stop{false};
    // Wakes the raising thread at once when the call ends, so the answer never waits
    // for the rest of a round.
    std::mutex waking;
    std::condition_variable wake;
    std::thread thread;
};

Raising state;
// The list's capacity grows for good: the next call starts with it.
std::size_t listCapacity = 256;

bool belongsToTarget(WindowId window) {
    if (state.allProcesses) return true;
    const pid_t owner = state.desktop->ownerOf(window);
    // The dialogs are programs the component starts: their windows count as the service's.
    return owner != 0 && platform::isProcessOrDescendant(owner, state.target);
}

// One window of an enumeration; false ends the enumeration.
bool visit(WindowId window) {
    if (!belongsToTarget(window)) return true;
    if (state.seen.size() == listCapacity) {
        try {
            state.seen.reserve(listCapacity * 2);
        } catch (...) {
            logError("Resizing WNDListSize failed", "");
            return false;
        }
        listCapacity *= 2;
        logNormal("Resize WNDListSize to ", static_cast<int>(listCapacity));
    }
    if (state.mode == Mode::raising) {
        if (std::find(state.seen.begin(), state.seen.end(), window) != state.seen.end()) return true;
        const std::string title = state.desktop->titleOf(window);
        const bool excluded = std::any_of(std::begin(kNeverRaised), std::end(kNeverRaised),
                                          [&](const char* name) { return title == name; });
        if (!excluded) {
            logNormal("Set UI top: ", title.c_str());
            state.desktop->makeTopmost(window);
            logNormal("Set UI top: ", "Complete");
        }
    }
    state.seen.push_back(window);
    return true;
}

void enumerate() {
    for (const WindowId window : state.desktop->list())
        if (!visit(window)) break;
}

void raisingLoop() {
    state.mode = Mode::raising;
    for (;;) {
        {
            std::unique_lock lock(state.waking);
            state.wake.wait_for(lock, kRound, [] { return state.stop.load(); });
        }
        if (state.stop.load()) return;
        enumerate();
        if (state.stop.load()) return;
    }
}

} // namespace

void startWindowRaising(RaisedWindows which, pid_t ownProcess) {
    if (state.thread.joinable()) stopWindowRaising();
    std::string whyNot;
    state.desktop = platform::TopLevelWindows::open(whyNot);
    if (!state.desktop) {
        logWarning("Window raising is off: ", whyNot.c_str());
        return;
    }
    state.target = ownProcess;
    state.allProcesses = which == RaisedWindows::allProcesses;
    state.seen.clear();
    state.seen.reserve(listCapacity);
    state.mode = Mode::collecting;
    enumerate();
    state.stop.store(false);
    state.thread = std::thread(raisingLoop);
}

void stopWindowRaising() {
    {
        const std::lock_guard lock(state.waking);
        state.stop.store(true);
    }
    state.wake.notify_all();
    if (state.thread.joinable()) state.thread.join();
    state.allProcesses = false;
    state.seen = {};
    state.desktop.reset();
}

} // namespace kora::veltra
