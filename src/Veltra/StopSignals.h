#pragma once
// SIGTERM and SIGINT end the service through its final function. The signals are
// blocked in every thread and taken by one waiting thread, so the final function runs
// as ordinary code, never inside a signal handler.
namespace kora::veltra {

// Blocks the stop signals in the calling thread (call before any other thread starts,
// so every thread inherits the mask).
void blockStopSignals();
// Starts the thread that waits for a stop signal and runs the final function.
void startStopSignalWatcher();

} // namespace kora::veltra
