// A program that registers the service's crash-dump writer and then crashes on purpose:
//   crash_trigger FOLDER segv|abort|fpe
// Built for the tests only; the service has no way to be made to crash.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cstdio>

#include <sys/mman.h>

#include "Veltra/CrashDumpWriter.h"

extern "C" {
// Named so that the dump's back-trace can be checked for it.
__attribute__((noinline)) void crashTriggerFaultsHere(volatile int* target) {
    *target = 42;
}
__attribute__((noinline)) void crashTriggerAbortsHere() {
    std::raise(SIGABRT); // a call that returns, so that its return address lies in here
    std::abort();
}
}

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    if (!kora::crash::registerCrashDumpWriter({argv[1], "KoraVeltra", 3, "test-version"})) return 3;
    if (std::strcmp(argv[2], "segv") == 0) {
        // A page that may not be touched: a real fault, and nothing a sanitizer stops first.
        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        crashTriggerFaultsHere(static_cast<volatile int*>(page));
    }
    if (std::strcmp(argv[2], "abort") == 0) crashTriggerAbortsHere();
    return 0;
}
