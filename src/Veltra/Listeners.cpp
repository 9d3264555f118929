// Starting the listeners with their accept policy, and libmicrohttpd's own messages.
#include "Listeners.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <unistd.h>

#include "PeerAdmission.h"
#include "RequestGate.h"
#include "VeltraUtil/Log.h"
#include "VeltraUtil/Tool.h"
#include "platform/OpenFileLimit.h"
#include "platform/PortProbe.h"
#include "platform/SocketOwner.h"

namespace kora::veltra {

namespace {

constexpr int kFamilyIPv4 = 2;
constexpr int kFamilyIPv6 = 23;
// An idle connection is closed after this; a page's signing flow keeps its connection
// busier than that.
constexpr unsigned kIdleTimeoutSeconds = 60;
// Descriptors kept for everything else the service opens (adapter copies, drivers, pcscd).
constexpr std::size_t kReservedDescriptors = 256;

// The library repeats a message per connection in a flood; a run of the same message is
// logged once, with its count when the run ends.
class LibraryMessages {
public:
    void write(const char* message) {
        const std::lock_guard guard(mutex_);
        if (last_ == message) {
            ++repeats_;
            return;
        }
        if (repeats_ != 0) LxLog_Write(5, "(the message above %lu more times)\n", repeats_);
        repeats_ = 0;
        last_ = message;
        LxLog_Write(5, "%s", message);
    }

private:
    std::mutex mutex_;
    std::string last_;
    unsigned long repeats_ = 0;
};

__attribute__((format(printf, 2, 0))) void libraryLogger(void*, const char* format, va_list arguments) {
    static LibraryMessages messages;
    char message[1024];
    std::vsnprintf(message, sizeof message, format, arguments);
    messages.write(message);
}

MHD_Daemon* startListener(int port, int family, const TlsMaterial& tls, unsigned connectionLimit,
                          const platform::LoopbackPortsInUse& inUse, ListenerAddress& own,
                          std::optional<uid_t>& foreignHolder) {
    if (family != kFamilyIPv4 && family != kFamilyIPv6) {
        logError("Unknow address family: ", family);
        return nullptr;
    }
    const bool ipv6 = family == kFamilyIPv6;
    const std::string probe = "Detect port " + std::to_string(port) + " state: ";
    if (inUse.contains(port, ipv6)) {
        logNormal(probe.c_str(), "In use, try next port");
        // On a shared machine the holder is most often another user's service.
        for (const uid_t owner : platform::loopbackListenerOwners(port)) {
            if (owner == ::geteuid() || foreignHolder == owner) continue;
            foreignHolder = owner;
            logWarning(("Port " + std::to_string(port) + " is held by another user's service: ").c_str(),
                       ("uid " + std::to_string(owner)).c_str());
        }
        return nullptr;
    }
    logNormal(probe.c_str(), "Free");

    // The listener's address, also the other end of each connection its accept policy is asked about.
    own = {};
    if (ipv6) {
        sockaddr_in6 ipv6Address{};
        ipv6Address.sin6_family = AF_INET6;
        ipv6Address.sin6_port = htons(static_cast<uint16_t>(port));
        ipv6Address.sin6_addr = in6addr_loopback;
        std::memcpy(&own.address, &ipv6Address, sizeof ipv6Address);
        own.length = sizeof ipv6Address;
    } else {
        sockaddr_in ipv4Address{};
        ipv4Address.sin_family = AF_INET;
        ipv4Address.sin_port = htons(static_cast<uint16_t>(port));
        ipv4Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::memcpy(&own.address, &ipv4Address, sizeof ipv4Address);
        own.length = sizeof ipv4Address;
    }
    const auto* address = reinterpret_cast<const sockaddr*>(&own.address);
    // poll, so that the number of connections is bounded by the descriptor limit and not
    // by the size of a select set (libmicrohttpd's epoll loop costs more per request).
    unsigned flags = MHD_USE_ERROR_LOG | MHD_USE_TLS | MHD_USE_POLL_INTERNAL_THREAD;
    if (ipv6) flags |= MHD_USE_IPv6;
    MHD_Daemon* daemon = MHD_start_daemon(
        flags, static_cast<uint16_t>(port), admitConnection, &own, requestAccessHandler, nullptr,
        MHD_OPTION_EXTERNAL_LOGGER, libraryLogger, nullptr, MHD_OPTION_SOCK_ADDR, address,
        MHD_OPTION_HTTPS_CERT_CALLBACK, tls.retrieve,
        MHD_OPTION_HTTPS_PRIORITIES, tls.priorities, MHD_OPTION_NOTIFY_COMPLETED, requestCompletedHandler, nullptr,
        MHD_OPTION_NOTIFY_CONNECTION, countConnection, nullptr,
        MHD_OPTION_CONNECTION_TIMEOUT, kIdleTimeoutSeconds, MHD_OPTION_CONNECTION_LIMIT, connectionLimit,
        MHD_OPTION_END);
    const std::string state =
        std::string("KoraVeltra at ") + (ipv6 ? "[::1]:" : "127.0.0.1:") + std::to_string(port) + " launch state: ";
    if (daemon != nullptr) logNormal(state.c_str(), "Success");
    else logError(state.c_str(), "Fail");
    return daemon;
}

} // namespace

int Listeners::startAll(const PortList& ports, const TlsMaterial& tls) {
    // One budget for the connections of all six listeners, so that together they leave
    // the reserved descriptors to the rest of the service.
    const std::size_t descriptors = platform::raiseOpenFileLimit();
    const auto connectionLimit = static_cast<unsigned>(
        std::max<std::size_t>(64, std::min<std::size_t>(descriptors, 1u << 20) - std::min(descriptors, kReservedDescriptors)));
    setConnectionBudget(connectionLimit);
    logNormal("Connection limit: ", static_cast<int>(connectionLimit));
    // The ports in use, read once for all six listeners.
    const platform::LoopbackPortsInUse inUse = platform::LoopbackPortsInUse::read();
    int started = 0;
    std::size_t slot = 0;
    for (const int port : ports) {
        for (const int family : {kFamilyIPv4, kFamilyIPv6}) {
            daemons_[slot] = startListener(port, family, tls, connectionLimit, inUse, addresses_[slot], foreignHolder_);
            if (daemons_[slot] != nullptr && started++ == 0) firstPort_ = port;
            ++slot;
        }
    }
    return started;
}

void Listeners::stopAll() noexcept {
    for (auto*& daemon : daemons_) {
        if (daemon != nullptr) MHD_stop_daemon(daemon);
        daemon = nullptr;
    }
}

} // namespace kora::veltra
