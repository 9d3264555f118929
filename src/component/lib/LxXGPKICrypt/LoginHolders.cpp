/*
 * Keeps a process-wide map, under one mutex, from each token (driver module pointer and slot) to
 * the session that recorded its login; recording overwrites that token's entry, and both holds
 * queries compare session pointers.
 */
#include "LoginHolders.h"

#include <map>
#include <mutex>
#include <utility>

namespace kora::gpki {
namespace {

// Key: the driver instance and the slot of the token.
using TokenKey = std::pair<const void*, CK_SLOT_ID>;

struct Holders {
    std::mutex mutex;
    std::map<TokenKey, const GPKISession*> byToken;
};

Holders& holders() {
    static Holders h;
    return h;
}

TokenKey keyOf(const GPKISession* session) {
    return {session->context.module.get(), session->session.info.slotID};
}

} // namespace

bool holdsLogin(const GPKISession* session) {
    auto& h = holders();
    std::lock_guard guard(h.mutex);
    const auto found = h.byToken.find(keyOf(session));
    return found != h.byToken.end() && found->second == session;
}

bool holdsLoginFor(const GPKISession* holder, const GPKISession* session) {
    // A session without a driver has no token key to look up, so it holds nothing.
    if (holder == nullptr || session == nullptr || !session->hasDriver()) return false;
    auto& h = holders();
    std::lock_guard guard(h.mutex);
    const auto found = h.byToken.find(keyOf(session));
    return found != h.byToken.end() && found->second == holder;
}

void recordLogin(const GPKISession* session) {
    auto& h = holders();
    std::lock_guard guard(h.mutex);
    h.byToken[keyOf(session)] = session;
}

void forgetLogin(const GPKISession* session) {
    auto& h = holders();
    std::lock_guard guard(h.mutex);
    // Entries are removed by value rather than through keyOf, so they go even when the session's
    // driver or slot has changed since the login was recorded.
    for (auto it = h.byToken.begin(); it != h.byToken.end();) {
        if (it->second == session) it = h.byToken.erase(it);
        else ++it;
    }
}

} // namespace kora::gpki
