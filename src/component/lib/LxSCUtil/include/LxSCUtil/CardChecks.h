#pragma once
// Checks the card layer makes before and instead of the PKCS#11 path.
#include <optional>

#include "platform/Files.h"

namespace kora::scard {

// Whether a card reader is attached: 0; 5902 when PC/SC reports none; 5074 when the
// smart-card service (pcscd) is not running; any other PC/SC failure as its 32-bit value.
[[nodiscard]] int CheckReader() noexcept;

// 0 while the smart-card service answers, 5074 when it is not running.
[[nodiscard]] int SCardServiceDetect() noexcept;

// Which run of pcscd serves now: the identities of its socket (PCSCLITE_CSOCK_NAME, else
// /run/pcscd/pcscd.comm) and of the pid file beside it (pcscd.pid). A pcscd started again
// makes both anew, or only the pid file when the system keeps the socket and starts
// pcscd on demand. Nothing while there is no socket. Two stat() calls, no round trip.
struct ServiceInstance {
    platform::FileIdentity socket;
    std::optional<platform::FileIdentity> pidFile;
    friend bool operator==(const ServiceInstance&, const ServiceInstance&) = default;
};
[[nodiscard]] std::optional<ServiceInstance> serviceInstance() noexcept;

// The command that asks a card for the GPKI application (SELECT by AID, Le 0).
inline constexpr unsigned char kSelectGpkiApplication[] = {0x00, 0xA4, 0x04, 0x00, 0x08, 0xA0, 0x00,
                                                           0x00, 0x01, 0x72, 0x95, 0x00, 0x01, 0x00};

// Whether a card is reachable through PC/SC: each reader in turn is connected (shared)
// and sent the selection; the first card that answers at all, whatever the status word,
// gives 0. Otherwise the last reader's code (13 without readers, 14 no card, 17-20 a
// failed exchange), or the listing's code (10, 11, 5002).
[[nodiscard]] int probeCardPresence() noexcept;

} // namespace kora::scard
