#pragma once
// How long a driver may take for each kind of call before its child process is ended.
#include "LxP11/DriverWire.h"

namespace kora::p11 {

enum class DriverCall {
    start,        // the host program starts and loads the driver, and C_Initialize
    listing,      // slots and tokens
    session,      // open, close, state, log out
    objects,      // find, attributes, destroy
    login,        // log in with a PIN the computer sends, PIN change
    signing,      // sign-init, sign, encryption, recovery
    decryption,   // decrypt-init, decryption, cipher updates
    derive,       // key derivation (ECDH)
    finalisation, // C_Finalize
};

// No limit: a login on the reader's keypad waits for the person (and Cancel).
constexpr int kNoLimit = -1;

// The limit in milliseconds; KORAVELTRA_DRIVER_CALL_LIMIT_MS (read at the first call)
// caps every limit.
[[nodiscard]] int driverCallLimitMs(DriverCall call) noexcept;
// The kind of call an operation of the channel is.
[[nodiscard]] DriverCall driverCallOf(wire::Op op) noexcept;

} // namespace kora::p11
