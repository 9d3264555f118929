// bench_dialog_ready: the time from the component's prompt call to the PIN window being
// shown and ready for typing (the dialog program's "ready" answer), on the desktop named
// by DISPLAY. Each round opens the signing PIN window, waits for ready, presses Escape
// (xdotool) and takes the cancelled prompt's answer. Prints every round and last
// "dialog: <median ms>".
//   bench_dialog_ready DIALOG_PROGRAM [ROUNDS]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <vector>

#include "VeltraUtil/SecretBuffer.h"
#include "dialogs/Prompts.h"
#include "platform/Spawn.h"

namespace {

using Clock = std::chrono::steady_clock;

struct ReadySignal {
    std::mutex mutex;
    std::condition_variable changed;
    bool ready = false;
    Clock::time_point when;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIALOG_PROGRAM [ROUNDS]\n", argv[0]);
        return 2;
    }
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    kora::dialogs::setDialogProgram(argv[1]);
    ReadySignal signal;
    kora::dialogs::setReadyObserver([&] {
        const std::lock_guard lock(signal.mutex);
        signal.ready = true;
        signal.when = Clock::now();
        signal.changed.notify_all();
    });

    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        {
            const std::lock_guard lock(signal.mutex);
            signal.ready = false;
        }
        const auto start = Clock::now();
        auto prompt = std::async(std::launch::async, [] {
            kora::SecretBytes pin;
            return kora::dialogs::askSigningPin(pin);
        });
        std::unique_lock lock(signal.mutex);
        if (!signal.changed.wait_for(lock, std::chrono::seconds(20), [&] { return signal.ready; })) {
            std::fprintf(stderr, "round %d: the window never became ready (answer %d)\n", round, prompt.get());
            return 1;
        }
        const double ms = std::chrono::duration<double, std::milli>(signal.when - start).count();
        lock.unlock();
        kora::platform::runAndWait({"xdotool", "key", "Escape"});
        const int answer = prompt.get();
        if (answer != 5070) {
            std::fprintf(stderr, "round %d: Escape gave %d, not 5070\n", round, answer);
            return 1;
        }
        std::printf("round %d: %.1f ms\n", round, ms);
        times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    const double median = times.size() % 2 ? times[times.size() / 2]
                                           : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
    std::printf("dialog: %.1f\n", median);
    return 0;
}
