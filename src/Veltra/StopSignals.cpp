#include "StopSignals.h"

#include <csignal>
#include <thread>

#include <pthread.h>

#include "FinalFunction.h"
#include "VeltraUtil/Log.h"

namespace kora::veltra {

namespace {

sigset_t stopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    return signals;
}

} // namespace

void blockStopSignals() {
    const sigset_t signals = stopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A peer that closes its TLS connection early must not end the service.
    std::signal(SIGPIPE, SIG_IGN);
}

void startStopSignalWatcher() {
    std::thread([] {
        const sigset_t signals = stopSignals();
        int received = 0;
        while (sigwait(&signals, &received) != 0) {
        }
        logNormal("Stop signal: ", received);
        veltraFinal();
    }).detach();
}

} // namespace kora::veltra
