// Stands in for the service under the name KoraVeltra beside a copy of the monitor. It
// notes its argument in $KV_STANDIN_RECORD and then, by $KV_STANDIN_MODE:
//   exit    ends at once;
//   serve   runs the service's receiver and ends through its final function;
//   ignore  ignores the stop message and SIGTERM (only SIGKILL ends it);
//   idle    hears no message and ends on SIGTERM (a copy of the service that left
//           its receiver behind, or one whose messages go to another folder).
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <unistd.h>

#include "VeltraUtil/Message.h"

namespace {
std::atomic<bool> finished{false};
}

int main(int argc, char** argv) {
    const char* mode = std::getenv("KV_STANDIN_MODE");
    const std::string how = mode != nullptr ? mode : "exit";
    if (const char* record = std::getenv("KV_STANDIN_RECORD"))
        std::ofstream(record, std::ios::app) << (argc > 1 ? argv[1] : "") << " " << ::getpid() << "\n";
    if (how == "exit") return 0;
    if (how == "idle")
        for (;;) ::pause();
    if (how == "ignore") {
        std::signal(SIGTERM, SIG_IGN);
        for (;;) ::pause();
    }
    veltraMessageCallbacks().final = [] { finished = true; };
    startVeltraMessageReceiver("KoraVeltra.exe", "");
    while (!finished) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 0;
}
