#pragma once
// The process's fatal-signal dispatcher. Handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE and
// SIGABRT run on an alternate stack; on a crash the registered callbacks run once each,
// the most recently registered first, and the signal then takes its default action so
// the process still dies of it.
#include <csignal>
#include <cstddef>

namespace kora::crash {

// What a callback learns of the crash. Everything in it may be read from a signal
// handler; callbacks must use async-signal-safe calls only.
struct CrashInfo {
    int signal = 0;
    int code = 0;             // si_code
    const void* address = nullptr; // the faulting address, when the signal has one
    const void* context = nullptr; // the ucontext_t of the crashing thread
};

using CrashCallback = void (*)(const CrashInfo& crash, void* data) noexcept;

// Installs the handlers and the calling thread's alternate stack (once per process).
void installFatalSignalHandlers();

// An alternate signal stack of the calling thread's own for the owner's lifetime, unless
// the thread has one already (then the owner leaves it alone). Every thread needs its
// own: the handler of a stack overflow cannot run on the stack that overflowed, and a
// stack set on one thread is no other thread's. The programs that write dumps link the
// thread-start hook (ThreadStart.cpp), which gives one to every thread they start,
// their libraries' threads included.
class ThreadSignalStack {
public:
    ThreadSignalStack() noexcept;
    ~ThreadSignalStack();
    ThreadSignalStack(const ThreadSignalStack&) = delete;
    ThreadSignalStack& operator=(const ThreadSignalStack&) = delete;

private:
    void* mapping_ = nullptr;
    std::size_t mappingSize_ = 0;
};

// Adds a callback (up to 8); false when the table is full.
bool registerCrashCallback(CrashCallback callback, void* data);

} // namespace kora::crash
