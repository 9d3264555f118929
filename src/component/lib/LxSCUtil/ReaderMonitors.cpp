/*
 * Watches each physical reader on its own thread and calls one shared notify callback when a card
 * is inserted into or removed from any of them. start takes or lists the readers, stops and drops
 * the running monitors and starts one Monitor per reader; each Monitor reads its reader's state
 * once, then loops on waitForChange, keeping presence in an atomic flag that cardCount reads from
 * other threads. watchNewReaders joins monitors whose loop ended and adds monitors for readers not
 * yet watched. Threads must be stopped and joined before their Monitor goes; the destructor does
 * this through stop.
 */
#include "LxSCUtil/ReaderMonitors.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "LxSCUtil/LxSCCodes.h"
#include "LxSCUtil/LxSCUtil.h"
#include "LxSCUtil/ReaderNames.h"
#include "LxSCUtil/ReaderWait.h"
#include "component/ComponentLog.h"

namespace kora::scard {

namespace {

// How long stop() lets a wait run before it cancels again: a cancel that arrives before
// the wait has begun is lost.
constexpr std::chrono::milliseconds kCancelRetry{20};

// A card counts only when the reader reports it present and the reader is not unavailable.
bool holdsCard(const ReaderState& state) {
    return state.present() && !state.unavailable();
}

// Logs each set bit from 1 up to kStateUnpowered on its own line; bits 0x22 give two lines, for
// 0x2 and 0x20.
void logStateBits(const std::string& reader, std::uint32_t bits) {
    for (std::uint32_t bit = 1; bit <= kStateUnpowered; bit <<= 1)
        if ((bits & bit) != 0) LX_LOG_NORMAL("[%s] has %s", reader.c_str(), stateBitNames(bit).c_str());
}

} // namespace

// One reader's watcher: its thread uses reader, waiter and state, while stop() cancels the waiter
// from another thread and the atomics are read from outside.
struct ReaderMonitors::Monitor {
    std::string reader;
    ReaderWaiter waiter;
    ReaderState state;
    std::atomic<bool> present{false};
    std::atomic<bool> stopping{false};
    std::atomic<bool> finished{false};
    std::thread thread;

    // The "doMonitorReader" loop: runs until its wait fails or is cancelled.
    void run(const Notify& notify) noexcept {
        // stopping is seen only between waits; a wait in progress ends only through
        // waiter.cancel().
        while (!stopping) {
            const WaitResult result = waiter.waitForChange(reader, state, std::nullopt);
            if (result != WaitResult::changed) {
                // An unplugged reader takes its card with it.
                if (result == WaitResult::failed && present.exchange(false)) {
                    LX_LOG_NORMAL("Card Removed\uFF0C%s", reader.c_str());
                    if (notify) notify();
                }
                break;
            }
            logStateBits(reader, state.bits & 0xFFFFu);
            // Each transition notifies once: a change that keeps presence as it was (a state bit
            // flips while the card stays) is logged but not announced.
            if (state.empty() && present.exchange(false)) {
                LX_LOG_NORMAL("Card Removed\uFF0C%s", reader.c_str());
                if (notify) notify();
            } else if (holdsCard(state) && !present.exchange(true)) {
                LX_LOG_NORMAL("Card Inserted\uFF0C%s", reader.c_str());
                if (notify) notify();
            }
        }
        // Tells stop() and watchNewReaders that the thread has left its loop and can be joined
        // without blocking.
        finished = true;
    }
};

ReaderMonitors::ReaderMonitors() = default;
// Threads hold raw pointers to their Monitor, so they are stopped and joined before monitors_ is
// destroyed.
ReaderMonitors::~ReaderMonitors() {
    stop();
}

int ReaderMonitors::start(Notify notify) noexcept {
    std::vector<std::string> readers;
    if (const int code = LxSCListReaders(readers)) return code;
    return start(readers, std::move(notify));
}

// Stopping and dropping the old monitors first makes a second start replace the watched set rather
// than add to it.
int ReaderMonitors::start(const std::vector<std::string>& readers, Notify notify) noexcept {
    stop();
    monitors_.clear();
    try {
        // Each thread keeps its own copy of this shared_ptr, so a callback stays alive while a
        // thread may still call it, even after notify_ is replaced.
        notify_ = std::make_shared<const Notify>(std::move(notify));
        add(readers);
        return 0;
    } catch (...) {
        stop();
        monitors_.clear();
        LX_LOG_ERROR("monitors could not start");
        return kReaderStateFailed;
    }
}

int ReaderMonitors::watchNewReaders() noexcept {
    std::vector<std::string> readers;
    if (const int code = LxSCListReaders(readers)) return code;
    try {
        // A monitor whose wait failed (its reader was unplugged) gives way to a new one.
        for (auto& monitor : monitors_)
            if (monitor->finished && monitor->thread.joinable()) monitor->thread.join();
        // Joined threads are no longer joinable, so this removes exactly the monitors reaped
        // above; running ones stay.
        std::erase_if(monitors_, [](const auto& monitor) { return !monitor->thread.joinable(); });
        std::vector<std::string> fresh;
        // A reader is new when no remaining monitor has its name, so a reader whose monitor was
        // just removed is watched again by a fresh one.
        for (const std::string& reader : readers)
            if (std::none_of(monitors_.begin(), monitors_.end(),
                             [&](const auto& monitor) { return monitor->reader == reader; }))
                fresh.push_back(reader);
        add(fresh);
        return 0;
    } catch (...) {
        LX_LOG_ERROR("new readers could not be watched");
        return kReaderStateFailed;
    }
}

void ReaderMonitors::add(const std::vector<std::string>& readers) {
    // watchNewReaders can reach add before any start, so an empty callback is made then; run
    // checks notify before calling it.
    if (!notify_) notify_ = std::make_shared<const Notify>();
    for (const std::string& reader : readers) {
        if (isVirtualReader(reader)) {
            LX_LOG_NORMAL("skip virtual reader '%s'", reader.c_str());
            continue;
        }
        if (monitors_.size() == kMaxWatchedReaders || reader.size() > kMaxWatchedNameLength) {
            LX_LOG_WARNING("not watched: %s", reader.c_str());
            continue;
        }
        auto monitor = std::make_unique<Monitor>();
        monitor->reader = reader;
        // A reader without a context or a readable first state is logged and skipped; the other
        // readers still get monitors.
        if (const int code = monitor->waiter.open()) {
            LX_LOG_ERROR("[%s:%d] no PC/SC context", reader.c_str(), code);
            continue;
        }
        if (const int code = monitor->waiter.readState(reader, monitor->state)) {
            LX_LOG_ERROR("[%s] state unreadable: %d", reader.c_str(), code);
            continue;
        }
        // The first reading sets presence without a notify, so a card already inserted is counted
        // but not announced.
        monitor->present = holdsCard(monitor->state);
        Monitor* raw = monitor.get();
        // The Monitor stays at one address inside its unique_ptr when monitors_ grows, so the
        // thread can keep a raw pointer to it.
        monitor->thread = std::thread([raw, shared = notify_] { raw->run(*shared); });
        monitors_.push_back(std::move(monitor));
    }
}

// Cancelling repeats until the thread reports finished, and with stopping set the loop exits after
// the cancelled wait returns. Monitors are kept in monitors_; their joined threads are no longer
// joinable, so a second stop skips them.
void ReaderMonitors::stop() noexcept {
    for (auto& monitor : monitors_) {
        if (!monitor->thread.joinable()) continue;
        monitor->stopping = true;
        while (!monitor->finished) {
            monitor->waiter.cancel();
            std::this_thread::sleep_for(kCancelRetry);
        }
        monitor->thread.join();
    }
}

// Reads the atomics without a lock, so the count may lag a change that a thread is handling; a
// cancelled wait leaves its monitor's last presence in place.
int ReaderMonitors::cardCount() const noexcept {
    int count = 0;
    for (const auto& monitor : monitors_)
        if (monitor->present) ++count;
    return count;
}

// Monitors whose thread has finished are still listed until watchNewReaders removes them.
std::vector<std::string> ReaderMonitors::watchedReaders() const {
    std::vector<std::string> names;
    for (const auto& monitor : monitors_)
        names.push_back(monitor->reader);
    return names;
}

} // namespace kora::scard
