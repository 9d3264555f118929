/*
 * Decides at accept time whether a connection may proceed, in three steps. An IPv4 listener takes
 * only peers at 127.0.0.1. The count of open connections must be under the budget. The socket's
 * owner, looked up with the listener's address, must match the effective uid. countConnection
 * keeps the count from the library's start and close notices, and setConnectionBudget replaces the
 * default limit. Refusals go through OnceEach sets, so a flood from one uid, or repeated lookups
 * failing with one error, gives one log line.
 */
#include "PeerAdmission.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include "VeltraUtil/Log.h"
#include "platform/SocketOwner.h"

namespace kora::veltra {
namespace {

// Beyond this many different uids and errors, refusals are no longer logged at all (a
// machine has few users; the bound only keeps the memory fixed).
constexpr std::size_t kRemembered = 1024;

// Holds 2^20 until setConnectionBudget replaces it.
std::atomic<unsigned> budget{1u << 20};
std::atomic<unsigned> openConnections{0};
std::atomic<bool> budgetReported{false};

// What was logged already: the peer uids refused and the lookup errors met.
class OnceEach {
public:
    // True only for a key not seen before while fewer than kRemembered keys are stored; once the
    // set is full every key returns false and is no longer logged.
    bool first(long long key) {
        const std::lock_guard guard(mutex_);
        if (seen_.size() >= kRemembered) return false;
        return seen_.insert(key).second;
    }

private:
    std::mutex mutex_;
    std::set<long long> seen_;
};

OnceEach refusedUids;
OnceEach lookupErrors;

uid_t ownUid() {
    static const uid_t uid = ::geteuid();
    return uid;
}

// Only the loop-back address itself may talk to an IPv4 listener; the address bytes of
// anything else are logged.
bool loopbackIPv4(const sockaddr* address, socklen_t length) {
    // Family and length are checked before the copy, so a shorter address is never read as a
    // sockaddr_in.
    if (address != nullptr && address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
        sockaddr_in ipv4;
        std::memcpy(&ipv4, address, sizeof ipv4);
        if (ipv4.sin_addr.s_addr == htonl(INADDR_LOOPBACK)) return true;
    }
    std::string bytes;
    if (address != nullptr) {
        for (std::size_t i = 0; i < sizeof address->sa_data; ++i) {
            if (i != 0) bytes += '.';
            bytes += std::to_string(static_cast<int>(static_cast<signed char>(address->sa_data[i])));
        }
    }
    logWarning("Illegal connection ip: ", bytes.c_str());
    return false;
}

bool withinBudget() {
    if (openConnections.load(std::memory_order_relaxed) < budget.load(std::memory_order_relaxed)) {
        // Clearing the flag while under the limit lets the next time the limit is reached be
        // logged again.
        budgetReported.store(false, std::memory_order_relaxed);
        return true;
    }
    if (!budgetReported.exchange(true))
        logWarning("Connection limit reached, new connections refused: ", static_cast<int>(budget.load()));
    return false;
}

} // namespace

void setConnectionBudget(unsigned next) noexcept { budget = next; }

bool peerIsOwnUser(const ListenerAddress& listener, const sockaddr* peer, socklen_t peerLength) {
    const platform::SocketOwner owner = platform::tcpSocketOwner(
        peer, peerLength, reinterpret_cast<const sockaddr*>(&listener.address), listener.length);
    if (!owner.found) {
        if (lookupErrors.first(owner.error))
            logError("Connection refused, its owner is unknown: ", std::strerror(owner.error));
        return false;
    }
    if (owner.uid == ownUid()) return true;
    if (refusedUids.first(owner.uid))
        logWarning("Connection refused, it belongs to another user: ", ("uid " + std::to_string(owner.uid)).c_str());
    return false;
}

MHD_Result admitConnection(void* listener, const sockaddr* peer, socklen_t peerLength) {
    const auto& own = *static_cast<const ListenerAddress*>(listener);
    if (own.address.ss_family == AF_INET && !loopbackIPv4(peer, peerLength)) return MHD_NO;
    // The budget comes before the owner lookup, so a full service refuses without querying socket
    // ownership; IPv6 peers skip the address test and rest on the owner check alone.
    if (!withinBudget()) return MHD_NO;
    return peerIsOwnUser(own, peer, peerLength) ? MHD_YES : MHD_NO;
}

void countConnection(void*, MHD_Connection*, void**, MHD_ConnectionNotificationCode code) {
    if (code == MHD_CONNECTION_NOTIFY_STARTED) openConnections.fetch_add(1, std::memory_order_relaxed);
    else if (code == MHD_CONNECTION_NOTIFY_CLOSED) openConnections.fetch_sub(1, std::memory_order_relaxed);
}

} // namespace kora::veltra
