#pragma once
// The service from start to end: working folder, logging, session table, TLS
// credentials, listeners, the main wait and the shutdown. Returns the exit code: 0, or 1
// when the user's private runtime folder cannot be used.
namespace kora::veltra {

// The command-line text: empty or "0" is a normal start, anything else a start after
// a crash of the service.
int runService(const char* commandLine);

} // namespace kora::veltra
