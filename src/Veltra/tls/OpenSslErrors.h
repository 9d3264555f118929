#pragma once
// The one place where the OpenSSL error queue is read: it is drained into the log.

namespace kora::veltra::tls {

// Logs the failed call's name and every queued OpenSSL error, and empties the queue.
void logOpenSslFailure(const char* call);

} // namespace kora::veltra::tls
