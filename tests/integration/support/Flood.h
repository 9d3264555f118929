#pragma once
// What one local process can do to the service's listeners: hold many idle connections,
// and start large uploads that stall half-way.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "HttpsClient.h"
#include "UniqueDescriptor.h"

namespace kora::test {

// Raises this process's soft descriptor limit to its hard limit.
void raiseOwnDescriptorLimit();

// TCP connections to 127.0.0.1:port that never send a byte; stops at the first that
// cannot be made.
std::vector<UniqueDescriptor> holdIdleConnections(int port, std::size_t count);

// A POST declaring declaredBytes of body that sends "Parameter=" and then sentBytes of
// base64 characters, and stalls there.
class StalledUpload {
public:
    StalledUpload(const std::filesystem::path& authorityFile, int port, std::size_t declaredBytes,
                  std::size_t sentBytes);
    // Whether every byte meant to be sent went out (false: the service closed the
    // connection before).
    bool sentAll() const { return sentAll_; }
    // Whether the service has closed the connection since (waits up to the time).
    bool closedByService(int waitMilliseconds);

private:
    std::unique_ptr<HttpsClient> client_;
    bool sentAll_ = false;
};

// VmRSS of a process in MB (0 when unreadable).
double residentMegabytes(int pid);

} // namespace kora::test
