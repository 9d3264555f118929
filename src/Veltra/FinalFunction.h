#pragma once
// The service's last act: release every session oldest first, remove the adapter
// libraries left in the working folder, raise the stop flag. It runs when the service is
// told to end: today on SIGTERM or SIGINT (see StopSignals.h); the signed stop
// instruction from the monitor calls the same function.
namespace kora::veltra {

void veltraFinal();

} // namespace kora::veltra
