#include "Veltra/CrashHandlers.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

namespace kora::crash {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t kMaxCallbacks = 8;
// Large enough for the writer's own frames and the unwinder.
constexpr std::size_t kAlternateStackSize = 64 * 1024;

struct Registered {
    std::atomic<CrashCallback> callback{nullptr};
    void* data = nullptr;
};

std::array<Registered, kMaxCallbacks> callbacks;
std::atomic<std::size_t> registeredCount{0};
std::mutex registering;
std::atomic<bool> crashing{false};

void onFatalSignal(int signal, siginfo_t* info, void* context) {
    // Only the first crash runs the callbacks; a second one (another thread, or a fault
    // inside a callback) goes straight to the default action.
    if (!crashing.exchange(true)) {
        CrashInfo crash;
        crash.signal = signal;
        crash.code = info != nullptr ? info->si_code : 0;
        crash.address = info != nullptr ? info->si_addr : nullptr;
        crash.context = context;
        for (std::size_t i = registeredCount.load(); i-- > 0;) {
            const CrashCallback callback = callbacks[i].callback.exchange(nullptr);
            if (callback != nullptr) callback(crash, callbacks[i].data);
        }
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    // A fault repeats when the handler returns; a raised signal is raised again here.
    if (info == nullptr || info->si_code <= 0) raise(signal);
}

} // namespace

void installFatalSignalHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        static std::array<char, kAlternateStackSize> stackMemory;
        stack_t stack{};
        stack.ss_sp = stackMemory.data();
        stack.ss_size = stackMemory.size();
        sigaltstack(&stack, nullptr);
        struct sigaction action {};
        action.sa_sigaction = onFatalSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        for (const int signal : kFatalSignals) sigaction(signal, &action, nullptr);
    });
}

ThreadSignalStack::ThreadSignalStack() noexcept {
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
    // Mapped, not allocated: untouched pages cost nothing, and a guard page below it
    // turns an overflow of the handler itself into a plain fault.
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t size = kAlternateStackSize + page;
    void* mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapping == MAP_FAILED) return;
    mprotect(mapping, page, PROT_NONE);
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(mapping) + page;
    stack.ss_size = kAlternateStackSize;
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(mapping, size);
        return;
    }
    mapping_ = mapping;
    mappingSize_ = size;
}

ThreadSignalStack::~ThreadSignalStack() {
    if (mapping_ == nullptr) return;
    // Switched off before the memory goes, so no signal ever lands on a freed stack.
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    if (sigaltstack(&off, nullptr) == 0) munmap(mapping_, mappingSize_);
}

bool registerCrashCallback(CrashCallback callback, void* data) {
    const std::lock_guard guard(registering);
    const std::size_t index = registeredCount.load();
    if (index >= kMaxCallbacks || callback == nullptr) return false;
    callbacks[index].data = data;
    callbacks[index].callback.store(callback);
    registeredCount.store(index + 1);
    return true;
}

} // namespace kora::crash
