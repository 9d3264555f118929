// Sessions on the current slot: open, close, log in and out, session state, PIN change.
#include <cstring>

#include "LxP11/LxP11Codes.h"
#include "component/ComponentCodes.h"
#include "P11Call.h"
#include "P11Module.h"

namespace {

using kora::p11::P11Session;

bool usable(const P11Session* session) {
    return session != nullptr && session->module && session->lock;
}

int checkSession(const P11Session* session) {
    if (session == nullptr) {
        KV_LOG_NULL_PARAMETER("session");
        return kora::component::kBadArgument;
    }
    return usable(session) ? 0 : kora::p11::kNoDriverLoaded;
}

// With the lock held.
int refreshSessionInfo(P11Session& session) {
    const CK_RV rv = session.module->functions.C_GetSessionInfo(session.handle, &session.info);
    return KV_P11_RESULT("C_GetSessionInfo", rv);
}

} // namespace

int LxXP11_SessionOpenEx(kora::p11::LibraryContext* context, P11Session* session, bool readWrite) noexcept {
    if (context == nullptr || session == nullptr) {
        KV_LOG_NULL_PARAMETER(context == nullptr ? "context" : "session");
        return kora::component::kBadArgument;
    }
    if (!context->module || context->currentSlot >= context->slots.size()) return kora::p11::kNoDriverLoaded;
    LX_LOG_NORMAL("ulSlotIndex %lu", context->currentSlot);
    P11Session opened;
    opened.lock = context->lock;
    opened.module = context->module;
    const CK_FLAGS flags = CKF_SERIAL_SESSION | (readWrite ? CKF_RW_SESSION : 0);
    auto& f = context->module->functions;
    std::lock_guard guard(*context->lock);
    if (const CK_RV rv =
            f.C_OpenSession(context->slots[context->currentSlot], flags, nullptr, nullptr, &opened.handle);
        rv != CKR_OK)
        return KV_P11_RESULT("C_OpenSession", rv);
    if (const int code = refreshSessionInfo(opened); code != 0) {
        f.C_CloseSession(opened.handle);
        return code;
    }
    LX_LOG_NORMAL("ulSession %lu", opened.handle);
    *session = std::move(opened);
    return 0;
}

int LxXP11_SessionClose(P11Session* session) noexcept {
    if (const int code = checkSession(session); code != 0) return code;
    int code = 0;
    {
        std::lock_guard guard(*session->lock);
        code = KV_P11_RESULT("C_CloseSession", session->module->functions.C_CloseSession(session->handle));
    }
    session->handle = CK_INVALID_HANDLE;
    session->info = CK_SESSION_INFO{};
    session->module.reset();
    session->lock.reset();
    return code;
}

int LxXP11_Login(P11Session* session, const char* pin) noexcept {
    if (const int code = checkSession(session); code != 0) return code;
    if (pin == nullptr) {
        KV_LOG_NULL_PARAMETER("pin");
        return kora::component::kBadArgument;
    }
    std::lock_guard guard(*session->lock);
    // The driver's prototype takes a non-const PIN but only reads it.
    auto* pinBytes = reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin));
    const CK_RV rv =
        session->module->functions.C_Login(session->handle, CKU_USER, pinBytes, std::strlen(pin));
    if (const int code = KV_P11_RESULT("C_Login", rv); code != 0) return code;
    return refreshSessionInfo(*session);
}

int LxXP11_Logout(P11Session* session) noexcept {
    if (const int code = checkSession(session); code != 0) return code;
    std::lock_guard guard(*session->lock);
    if (const int code = KV_P11_RESULT("C_Logout", session->module->functions.C_Logout(session->handle));
        code != 0)
        return code;
    return refreshSessionInfo(*session);
}

int LxXP11_GetSessionInfo(P11Session* session, int* loggedIn) noexcept {
    if (const int code = checkSession(session); code != 0) return code;
    std::lock_guard guard(*session->lock);
    if (const int code = refreshSessionInfo(*session); code != 0) return code;
    if (loggedIn != nullptr)
        *loggedIn =
            session->info.state == CKS_RO_USER_FUNCTIONS || session->info.state == CKS_RW_USER_FUNCTIONS;
    return 0;
}

int LxXP11_ChangePin(P11Session* session, const char* oldPin, CK_ULONG oldLength, const char* newPin,
                     CK_ULONG newLength) noexcept {
    if (const int code = checkSession(session); code != 0) return code;
    if (oldPin == nullptr || newPin == nullptr) {
        KV_LOG_NULL_PARAMETER(oldPin == nullptr ? "oldPin" : "newPin");
        return kora::component::kBadArgument;
    }
    std::lock_guard guard(*session->lock);
    auto* oldBytes = reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(oldPin));
    auto* newBytes = reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(newPin));
    return KV_P11_RESULT("C_SetPIN", session->module->functions.C_SetPIN(session->handle, oldBytes, oldLength,
                                                                         newBytes, newLength));
}
