#include "LxSCUtil/ReaderWatch.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ScardCall.h"
#include "component/ComponentLog.h"

namespace kora::scard {
namespace {

constexpr auto kRetry = std::chrono::milliseconds(250);
// A bound on every wait, so a missed notification is made good by the next listing.
constexpr DWORD kWaitMs = 2000;
constexpr const char* kPnpNotification = R"(\\?PnP?\Notification)";

std::atomic<bool> known{false};
std::atomic<int> readerCount{0};

using LastStates = std::vector<std::pair<std::string, DWORD>>;

DWORD lastStateOf(const LastStates& last, const std::string& name) {
    for (const auto& [reader, state] : last)
        if (reader == name) return state;
    return SCARD_STATE_UNAWARE;
}

// Takes in what a status change reported: each state becomes the current one. True when
// the reader list must be read again (the plug-and-play entry changed, or a reader went
// away).
bool absorb(std::vector<SCARD_READERSTATE>& states, bool pnpCounts) {
    bool relist = false;
    for (std::size_t i = 0; i < states.size(); ++i) {
        auto& state = states[i];
        if ((state.dwEventState & SCARD_STATE_CHANGED) == 0) continue;
        if (i == 0) relist = relist || pnpCounts;
        else if ((state.dwEventState & (SCARD_STATE_UNKNOWN | SCARD_STATE_IGNORE)) != 0) relist = true;
        state.dwCurrentState = state.dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
    }
    return relist;
}

// Watches until pcscd cannot be asked any more.
void watchWith(const Context& context) {
    LastStates last;
    DWORD pnpState = SCARD_STATE_UNAWARE;
    std::vector<std::string> names;
    for (;;) {
        if (listReaderNames(context, nullptr, names) != SCARD_S_SUCCESS) return;
        std::vector<SCARD_READERSTATE> states(names.size() + 1);
        states[0].szReader = kPnpNotification;
        states[0].dwCurrentState = pnpState;
        for (std::size_t i = 0; i < names.size(); ++i) {
            states[i + 1].szReader = names[i].c_str();
            states[i + 1].dwCurrentState = lastStateOf(last, names[i]);
        }
        // Every reader's state as it is now, without waiting.
        const LONG read = SCardGetStatusChange(context.get(), 0, states.data(), static_cast<DWORD>(states.size()));
        if (read == SCARD_E_UNKNOWN_READER) continue; // one went away while listing
        if (read != SCARD_S_SUCCESS && read != SCARD_E_TIMEOUT) return;
        if (read == SCARD_S_SUCCESS) absorb(states, false);
        readerCount = static_cast<int>(names.size());
        known = true;

        for (bool relist = false; !relist;) {
            const LONG waited =
                SCardGetStatusChange(context.get(), kWaitMs, states.data(), static_cast<DWORD>(states.size()));
            if (waited == SCARD_E_TIMEOUT) continue;
            if (waited == SCARD_E_UNKNOWN_READER) break;
            if (waited != SCARD_S_SUCCESS) return;
            relist = absorb(states, true);
        }
        pnpState = states[0].dwCurrentState;
        last.clear();
        for (std::size_t i = 0; i < names.size(); ++i) last.emplace_back(names[i], states[i + 1].dwCurrentState);
    }
}

[[noreturn]] void watch() {
    for (;;) {
        Context context;
        if (context.establish() == SCARD_S_SUCCESS) watchWith(context);
        // pcscd is not there (or went away): callers ask it themselves until it is back.
        known = false;
        std::this_thread::sleep_for(kRetry);
    }
}

} // namespace

ReaderView watchedReaders() noexcept {
    static std::once_flag started;
    try {
        std::call_once(started, [] { std::thread(watch).detach(); });
    } catch (...) {
        return {};
    }
    ReaderView view;
    view.known = known;
    view.readers = readerCount;
    return view;
}

} // namespace kora::scard
