#pragma once
// The HTTPS listeners: each port on 127.0.0.1 and on ::1, one libmicrohttpd daemon each,
// with the accept policy of PeerAdmission.h.
#include <array>
#include <optional>

#include <gnutls/abstract.h>
#include <sys/types.h>

#include "PeerAdmission.h"
#include "Veltra/PortList.h"

struct MHD_Daemon;

namespace kora::veltra {

// The credentials come from `retrieve` at each handshake (ServedCredentials.h), so a new
// set in the working folder is served without restarting the listeners.
struct TlsMaterial {
    gnutls_certificate_retrieve_function2* retrieve;
    const char* priorities;
};

// TLS 1.2 and 1.3 only, no SHA-1: "!SHA1" takes the SHA-1 MACs away, the SIGN- items
// the SHA-1 handshake signatures, which GnuTLS would otherwise still use for a client
// that offers nothing else.
inline constexpr const char* kTlsPriorities =
    "NORMAL:!VERS-TLS-ALL:!SHA1:+VERS-TLS1.2:+VERS-TLS1.3:-SIGN-RSA-SHA1:-SIGN-ECDSA-SHA1:-SIGN-DSA-SHA1";

class Listeners {
public:
    Listeners() = default;
    ~Listeners() { stopAll(); }
    Listeners(const Listeners&) = delete;
    Listeners& operator=(const Listeners&) = delete;

    // Tries every port, first on IPv4 then on IPv6; the number of listeners started.
    int startAll(const PortList& ports, const TlsMaterial& tls);
    // The port of the first running listener, 0 when none runs.
    int firstPort() const noexcept { return firstPort_; }
    // The uid of another user whose listener held one of the ports, when one did (on a
    // shared machine, that user's service).
    std::optional<uid_t> foreignHolder() const noexcept { return foreignHolder_; }
    // Stops the started listeners in table order.
    void stopAll() noexcept;

private:
    std::array<MHD_Daemon*, 6> daemons_{};
    std::array<ListenerAddress, 6> addresses_{}; // each listener's accept policy reads its own
    int firstPort_ = 0;
    std::optional<uid_t> foreignHolder_;
};

} // namespace kora::veltra
