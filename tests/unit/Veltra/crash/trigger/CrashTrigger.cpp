// A program that registers the service's crash-dump writer and then crashes on purpose:
//   crash_trigger FOLDER segv|abort|overflow-thread|overflow-listener
// overflow-thread overflows the stack of a thread of its own; overflow-listener runs a
// loop-back listener of libmicrohttpd, as the service does, and overflows the stack of
// the listener's thread from the request handler. It links the service's thread-start
// hook. Built for the tests only; the service has no way to be made to crash.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <thread>

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Veltra/CrashDumpWriter.h"

namespace {
volatile bool keepRecursing = true;
}

extern "C" {
// Named so that the dump's back-trace can be checked for it.
__attribute__((noinline)) void crashTriggerFaultsHere(volatile int* target) {
    *target = 42;
}
__attribute__((noinline)) void crashTriggerAbortsHere() {
    std::raise(SIGABRT); // a call that returns, so that its return address lies in here
    std::abort();
}
// Recurses until the thread's stack runs out (the frame is used after the call, so the
// call stays a call).
__attribute__((noinline)) int crashTriggerRecursesHere(volatile char* previous) {
    volatile char frame[512];
    frame[0] = previous != nullptr ? previous[0] : static_cast<char>(1);
    if (!keepRecursing) return frame[0];
    return crashTriggerRecursesHere(frame) + frame[0];
}
}

namespace {

MHD_Result overflowingHandler(void*, MHD_Connection*, const char*, const char*, const char*, const char*, size_t*,
                              void**) {
    return crashTriggerRecursesHere(nullptr) != 0 ? MHD_YES : MHD_NO;
}

// A listener on 127.0.0.1 with its own thread, and one request to it.
void overflowListenerThread() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    MHD_Daemon* daemon = MHD_start_daemon(MHD_USE_POLL_INTERNAL_THREAD, 0, nullptr, nullptr, overflowingHandler,
                                          nullptr, MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&address),
                                          MHD_OPTION_END);
    if (daemon == nullptr) std::exit(4);
    const MHD_DaemonInfo* listening = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_LISTEN_FD);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (listening == nullptr ||
        getsockname(listening->listen_fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0)
        std::exit(4);
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    if (client < 0 || connect(client, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0) std::exit(4);
    const char request[] = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
    if (write(client, request, sizeof request - 1) < 0) std::exit(4);
    for (;;) pause(); // the crash ends the process
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    if (!kora::crash::registerCrashDumpWriter({argv[1], "KoraVeltra", 3, "test-version"})) return 3;
    if (std::strcmp(argv[2], "segv") == 0) {
        // A page that may not be touched: a real fault, and nothing a sanitizer stops first.
        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        crashTriggerFaultsHere(static_cast<volatile int*>(page));
    }
    if (std::strcmp(argv[2], "abort") == 0) crashTriggerAbortsHere();
    if (std::strcmp(argv[2], "overflow-thread") == 0) std::thread([] { crashTriggerRecursesHere(nullptr); }).join();
    if (std::strcmp(argv[2], "overflow-listener") == 0) overflowListenerThread();
    return 0;
}
