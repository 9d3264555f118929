/*
 * Serves a folder with python3's http.server on a port from chooseFreePorts, and the constructor
 * polls with TCP connects until the server accepts one, the program ends, or the start limit
 * passes; only a successful connect sets ready_. port_ feeds both the server's command line and
 * url(), so it must be set before program_, which the members' declared order gives.
 */
#include "PageServer.h"

#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "LoopbackPorts.h"
#include "UniqueDescriptor.h"

namespace kora::test {

namespace {

constexpr auto kStartLimit = std::chrono::seconds(30);
constexpr auto kPollInterval = std::chrono::milliseconds(25);

// A fresh socket per probe; false when the socket cannot be made or nothing listens yet, and
// either case just means another poll.
bool acceptsConnections(int port) {
    UniqueDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

} // namespace

PageServer::PageServer(const std::filesystem::path& folder)
    : port_(chooseFreePorts()[0]),
      program_({"python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory", folder.string(),
                std::to_string(port_)}) {
    const auto end = std::chrono::steady_clock::now() + kStartLimit;
    // The loop also ends at once when the program never started; ready_ then stays false.
    while (program_.started() && std::chrono::steady_clock::now() < end) {
        if (acceptsConnections(port_)) {
            ready_ = true;
            return;
        }
        // Checked after the probe, so a server that exits still gets one last connect before the
        // wait is abandoned.
        if (program_.ended()) return;
        std::this_thread::sleep_for(kPollInterval);
    }
}

PageServer::~PageServer() = default;

std::string PageServer::url(const std::string& pathAndQuery) const {
    return "http://localhost:" + std::to_string(port_) + "/" + pathAndQuery;
}

std::string PageServer::logText() const { return program_.logText(); }

} // namespace kora::test
