// The one table of time limits for driver calls. A card takes a few seconds for a slow
// RSA signature or a PIN check; a driver that lists its readers asks each one. A call
// past its limit ends the driver's child process (DriverChild.cpp).
#include "DriverCallLimits.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace kora::p11 {
namespace {

struct Limit {
    DriverCall call;
    int ms;
};

constexpr Limit kLimits[] = {
    {DriverCall::start, 20'000},      {DriverCall::listing, 10'000}, {DriverCall::session, 5'000},
    {DriverCall::objects, 10'000},    {DriverCall::login, 30'000},   {DriverCall::signing, 60'000},
    {DriverCall::decryption, 60'000}, {DriverCall::derive, 30'000},  {DriverCall::finalisation, 10'000},
};

// KORAVELTRA_DRIVER_CALL_LIMIT_MS: a cap on every limit (tests end faulty drivers fast).
int cap() noexcept {
    static std::once_flag once;
    static int value = 0;
    std::call_once(once, [] {
        if (const char* text = std::getenv("KORAVELTRA_DRIVER_CALL_LIMIT_MS")) {
            char* end = nullptr;
            const long parsed = std::strtol(text, &end, 10);
            if (end != text && *end == '\0' && parsed > 0 && parsed <= 3'600'000)
                value = static_cast<int>(parsed);
        }
    });
    return value;
}

} // namespace

int driverCallLimitMs(DriverCall call) noexcept {
    int ms = 60'000;
    for (const Limit& limit : kLimits)
        if (limit.call == call) ms = limit.ms;
    const int capped = cap();
    return capped > 0 ? std::min(ms, capped) : ms;
}

DriverCall driverCallOf(wire::Op op) noexcept {
    using wire::Op;
    switch (op) {
    case Op::hello:
    case Op::initialize:
        return DriverCall::start;
    case Op::finalize:
        return DriverCall::finalisation;
    case Op::getSlotList:
    case Op::getSlotInfo:
    case Op::getTokenInfo:
        return DriverCall::listing;
    case Op::openSession:
    case Op::closeSession:
    case Op::getSessionInfo:
    case Op::logout:
        return DriverCall::session;
    case Op::login:
    case Op::setPin:
        return DriverCall::login;
    case Op::findObjectsInit:
    case Op::findObjects:
    case Op::findObjectsFinal:
    case Op::getAttributeValue:
    case Op::destroyObject:
        return DriverCall::objects;
    case Op::signInit:
    case Op::sign:
    case Op::verifyRecoverInit:
    case Op::verifyRecover:
    case Op::encryptInit:
    case Op::encrypt:
        return DriverCall::signing;
    case Op::decryptInit:
    case Op::decrypt:
    case Op::encryptUpdate:
    case Op::decryptUpdate:
    case Op::encryptFinal:
    case Op::decryptFinal:
        return DriverCall::decryption;
    case Op::deriveKey:
        return DriverCall::derive;
    }
    return DriverCall::signing;
}

} // namespace kora::p11
