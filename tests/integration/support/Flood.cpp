/*
 * Load helpers for the listener tests. They hold many idle TCP connections, keep a TLS upload
 * stalled below its declared length, and read a process's resident memory. raiseOwnDescriptorLimit
 * is meant to run before holdIdleConnections so the test process can hold more sockets.
 */
#include "Flood.h"

#include <fstream>
#include <sstream>

#include <sys/resource.h>

#include "ServiceCalls.h"

namespace kora::test {

void raiseOwnDescriptorLimit() {
    rlimit limit{};
    // Raising the soft limit to the hard limit leaves the hard limit as it is. A failed call
    // leaves the limit unchanged.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

std::vector<UniqueDescriptor> holdIdleConnections(int port, std::size_t count) {
    std::vector<UniqueDescriptor> held;
    held.reserve(count);
    while (held.size() < count) {
        UniqueDescriptor connection = connectedSocket("127.0.0.1", port);
        // The first failed connection ends the loop, so the returned count can be below count;
        // callers compare it.
        if (!connection) break;
        held.push_back(std::move(connection));
    }
    return held;
}

StalledUpload::StalledUpload(const std::filesystem::path& authorityFile, int port, std::size_t declaredBytes,
                             std::size_t sentBytes)
    : client_(std::make_unique<HttpsClient>(authorityFile, "127.0.0.1", port)) {
    // Any failure here leaves sentAll_ false.
    if (!client_->connect()) return;
    RequestHeaders headers = pageHeaders(port);
    headers.connection = "keep-alive";
    std::string head = httpRequest("POST", headers);
    const std::string noLength = "Content-Length: 0\r\n";
    // httpRequest writes "Content-Length: 0" for a POST without a body. It is replaced by the
    // declared size, so the service waits for more than will arrive.
    head.replace(head.find(noLength), noLength.size(), "Content-Length: " + std::to_string(declaredBytes) + "\r\n");
    if (!client_->send(head) || !client_->send("Parameter=")) return;
    const std::string chunk(64 * 1024, 'A');
    // The body goes in 64 KiB pieces with the last one cut short: 100000 bytes go as 65536, then
    // 34464.
    for (std::size_t sent = 0; sent < sentBytes; sent += chunk.size())
        if (!client_->send(std::string_view(chunk).substr(0, std::min(chunk.size(), sentBytes - sent)))) return;
    sentAll_ = true;
}

bool StalledUpload::closedByService(int waitMilliseconds) {
    // An upload that never sent everything counts as closed at once.
    return !sentAll_ || client_->closedByServer(waitMilliseconds);
}

double residentMegabytes(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // The line reads like "VmRSS: 20480 kB", which gives 20.0. A missing file or line gives 0.
        if (line.rfind("VmRSS:", 0) == 0) {
            std::istringstream fields(line.substr(6));
            double kilobytes = 0;
            fields >> kilobytes;
            return kilobytes / 1024.0;
        }
    }
    return 0;
}

} // namespace kora::test
