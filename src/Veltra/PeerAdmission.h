#pragma once
// Who may open a connection to the listeners, decided at accept, before TLS: a peer on
// the loop-back address (IPv4), whose socket belongs to the service's own uid, while the
// connections of all listeners together stay within one descriptor budget.
#include <microhttpd.h>
#include <sys/socket.h>
#include <sys/types.h>

namespace kora::veltra {

// A listener's own address: the other end of every connection it accepts.
struct ListenerAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
};

// The connections all listeners together may hold; more are refused at accept.
void setConnectionBudget(unsigned budget) noexcept;

// The accept policy of a listener: `listener` is its ListenerAddress. A refusal is
// logged once per peer uid (and a failed owner lookup once per error), never once per
// connection.
MHD_Result admitConnection(void* listener, const sockaddr* peer, socklen_t peerLength);

// The connection notice of a listener: counts the open connections against the budget.
void countConnection(void*, MHD_Connection*, void**, MHD_ConnectionNotificationCode code);

// The owner check alone: whether the peer's socket (connected to the listener) belongs
// to this process's effective uid.
bool peerIsOwnUser(const ListenerAddress& listener, const sockaddr* peer, socklen_t peerLength);

} // namespace kora::veltra
