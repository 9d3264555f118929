/*
 * Runs posted command ids in order on a single worker thread, which the first post starts. post
 * appends under the mutex and wakes the worker. The worker takes one id at a time and runs it with
 * the lock released, so a long command delays later ones but never blocks the poster.
 */
#include "CommandQueue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "Commands.h"

namespace kora::monitor {
namespace {

class CommandQueue {
public:
    void post(int id) {
        {
            std::lock_guard lock(mutex_);
            // Starting the worker inside the lock keeps two concurrent first posts from both
            // starting a thread.
            if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
            pending_.push_back(id);
        }
        ready_.notify_one();
    }

private:
    [[noreturn]] void run() {
        for (;;) {
            int id = 0;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return !pending_.empty(); });
                id = pending_.front();
                pending_.pop_front();
            }
            // Runs outside the lock, so posts made while a command runs are queued instead of
            // waiting.
            runCommand(id);
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<int> pending_;
    std::thread worker_;
};

CommandQueue& queue() {
    // Lives to the end of the process: the worker thread never ends.
    static auto* instance = new CommandQueue;
    return *instance;
}

} // namespace

void postCommand(int id) { queue().post(id); }

} // namespace kora::monitor
