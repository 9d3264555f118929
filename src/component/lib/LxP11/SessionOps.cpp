// Sessions on the current slot: the session record's ownership, open, close, log in and
// out, session state, PIN change.
#include <cstring>
#include <mutex>

#include "LxP11/LxP11Codes.h"
#include "LxP11/ReaderKeypad.h"
#include "P11Call.h"
#include "P11Module.h"
#include "component/ComponentCodes.h"

namespace {

using kora::p11::P11Session;

using Calls = kora::p11::P11Module::Calls;

// A null session gives kBadArgument. A record without a module, never opened or already cleared,
// gives kNoDriverLoaded.
int checkSession(const P11Session* session) {
    if (session == nullptr) {
        KV_LOG_NULL_PARAMETER("session");
        return kora::component::kBadArgument;
    }
    return session->module ? 0 : kora::p11::kNoDriverLoaded;
}

// Overwrites session.info; its state is what checkLoggedIn and LxXP11_GetSessionInfo read.
int refreshSessionInfo(const Calls& f, P11Session& session) {
    return KV_P11_RESULT("C_GetSessionInfo", f->C_GetSessionInfo(session.handle, &session.info));
}

// Forgets the session without closing it; the driver is let go.
void clear(P11Session& session) noexcept {
    // With the handle invalid and the module reset, the destructor will not close this session
    // again. Dropping the module gives up this record's share of the driver.
    session.handle = CK_INVALID_HANDLE;
    session.info = CK_SESSION_INFO{};
    session.module.reset();
}

// Guards the function-local static notice. Readers get a shared_ptr copy under the lock, so a
// notice replaced during a keypad wait stays alive for that wait.
std::mutex noticeMutex;
std::shared_ptr<kora::p11::ReaderKeypadNotice>& currentNotice() {
    static std::shared_ptr<kora::p11::ReaderKeypadNotice> notice;
    return notice;
}

// The reader's name for the keypad notice.
std::string readerName(const Calls& f, CK_SLOT_ID slot) {
    CK_SLOT_INFO info{};
    if (f->C_GetSlotInfo(slot, &info) != CKR_OK) return {};
    std::string name(reinterpret_cast<const char*>(info.slotDescription), sizeof info.slotDescription);
    // The explicit length 2 makes the NUL count as padding along with the space. When everything
    // is padding, find_last_not_of gives npos, npos + 1 wraps to 0, and the name becomes empty.
    name.erase(name.find_last_not_of(" \0", std::string::npos, 2) + 1);
    return name;
}

// The login on the reader's keypad: no PIN goes to the driver, and the notice (when the
// component set one) shows while the card waits for the person.
CK_RV keypadLogin(const Calls& f, P11Session& session) {
    // The notice is read once, so the same object receives both the begin and the end.
    const auto notice = kora::p11::readerKeypadNotice();
    if (notice) {
        kora::p11::KeypadWait wait;
        wait.reader = readerName(f, session.info.slotID);
        // A weak_ptr keeps the cancel callback from holding the module alive. abortCurrentCall
        // does not take the mutex, so it can run from another thread while `f` holds the mutex
        // during C_Login.
        std::weak_ptr<kora::p11::P11Module> module = session.module;
        wait.cancel = [module] {
            if (const auto m = module.lock()) m->abortCurrentCall();
        };
        notice->keypadWaitBegins(wait);
    }
    // A null PIN with length 0 lets the reader's keypad collect the PIN.
    const CK_RV rv = f->C_Login(session.handle, CKU_USER, nullptr, 0);
    // Ends the wait whatever C_Login returned, including CKR_FUNCTION_CANCELED after a cancel.
    if (notice) notice->keypadWaitEnds();
    return rv;
}

} // namespace

namespace kora::p11 {

void setReaderKeypadNotice(std::shared_ptr<ReaderKeypadNotice> notice) {
    std::lock_guard lock(noticeMutex);
    currentNotice() = std::move(notice);
}

std::shared_ptr<ReaderKeypadNotice> readerKeypadNotice() {
    std::lock_guard lock(noticeMutex);
    return currentNotice();
}

// Closes the session only when this record owns it, still has its driver and holds a real handle.
// Borrowed views never close.
P11Session::~P11Session() {
    if (!borrowed_ && module && handle != CK_INVALID_HANDLE) (void)LxXP11_SessionClose(this);
}

P11Session::P11Session(P11Session&& other) noexcept
    : reserved(other.reserved), handle(other.handle), info(other.info), flags(other.flags),
      module(std::move(other.module)), borrowed_(other.borrowed_) {
    clear(other);
}

P11Session& P11Session::operator=(P11Session&& other) noexcept {
    if (this == &other) return *this;
    // Before taking over `other`, this record closes any session it owns, so that session does not
    // leak.
    if (!borrowed_ && module && handle != CK_INVALID_HANDLE) (void)LxXP11_SessionClose(this);
    reserved = other.reserved;
    handle = other.handle;
    info = other.info;
    flags = other.flags;
    module = std::move(other.module);
    borrowed_ = other.borrowed_;
    clear(other);
    return *this;
}

// The view shares the handle and the driver reference but is marked borrowed, so destroying it
// leaves the session open.
P11Session P11Session::borrow() const {
    P11Session view;
    view.reserved = reserved;
    view.handle = handle;
    view.info = info;
    view.flags = flags;
    view.module = module;
    view.borrowed_ = true;
    return view;
}

} // namespace kora::p11

// currentSlot indexes context->slots; no driver, or an index past the end, gives kNoDriverLoaded.
// Sessions are always serial, and read-write only when asked.
int LxXP11_SessionOpenEx(kora::p11::LibraryContext* context, P11Session* session, bool readWrite) noexcept {
    if (context == nullptr || session == nullptr) {
        KV_LOG_NULL_PARAMETER(context == nullptr ? "context" : "session");
        return kora::component::kBadArgument;
    }
    if (!context->module || context->currentSlot >= context->slots.size()) return kora::p11::kNoDriverLoaded;
    LX_LOG_NORMAL("ulSlotIndex %lu", context->currentSlot);
    P11Session opened;
    const CK_FLAGS flags = CKF_SERIAL_SESSION | (readWrite ? CKF_RW_SESSION : 0);
    {
        const auto f = context->module->calls();
        CK_SESSION_HANDLE handle = CK_INVALID_HANDLE;
        if (const CK_RV rv =
                f->C_OpenSession(context->slots[context->currentSlot], flags, nullptr, nullptr, &handle);
            rv != CKR_OK)
            return KV_P11_RESULT("C_OpenSession", rv);
        opened.handle = handle;
        // `opened` has no module yet, so its destructor would not close the session; it is closed
        // here by hand.
        if (const int code = refreshSessionInfo(f, opened); code != 0) {
            f->C_CloseSession(handle);
            return code;
        }
    }
    // Only now, with the mutex let go: a record with its driver closes its session when it
    // goes.
    opened.module = context->module;
    LX_LOG_NORMAL("ulSession %lu", opened.handle);
    *session = std::move(opened);
    return 0;
}

int LxXP11_SessionClose(P11Session* session) noexcept {
    if (const int code = checkSession(session); code != 0) return code;
    // The record is cleared even when C_CloseSession fails, so a failed close still forgets the
    // session.
    const int code =
        KV_P11_RESULT("C_CloseSession", session->module->calls()->C_CloseSession(session->handle));
    clear(*session);
    return code;
}

int LxXP11_Login(P11Session* session, const char* pin) noexcept {
    if (const int code = checkSession(session); code != 0) return code;
    if (pin == nullptr) {
        KV_LOG_NULL_PARAMETER("pin");
        return kora::component::kBadArgument;
    }
    try {
        const auto f = session->module->calls();
        CK_RV rv = CKR_OK;
        // The keypad question uses the same held calls, so the login follows it under one lock. On
        // a keypad slot the PIN is ignored.
        if (session->module->keypadSlot(f, session->info.slotID)) {
            if (*pin != '\0')
                LX_LOG_NORMAL("the token takes its PIN on the reader's keypad; the PIN sent is not used");
            rv = keypadLogin(f, *session);
        } else {
            // The driver's prototype takes a non-const PIN but only reads it.
            auto* pinBytes = reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin));
            // strlen requires a NUL-terminated PIN; an empty PIN is sent with length 0.
            rv = f->C_Login(session->handle, CKU_USER, pinBytes, std::strlen(pin));
        }
        if (const int code = KV_P11_RESULT("C_Login", rv); code != 0) return code;
        // Refreshing after a successful login moves the state to a user state for later private
        // searches.
        return refreshSessionInfo(f, *session);
    } catch (...) {
        KV_LOG_ALLOCATION_FAILURE();
        return kora::component::kOutOfMemory;
    }
}

int LxXP11_Logout(P11Session* session) noexcept {
    if (const int code = checkSession(session); code != 0) return code;
    const auto f = session->module->calls();
    if (const int code = KV_P11_RESULT("C_Logout", f->C_Logout(session->handle)); code != 0) return code;
    return refreshSessionInfo(f, *session);
}

int LxXP11_GetSessionInfo(P11Session* session, int* loggedIn) noexcept {
    if (const int code = checkSession(session); code != 0) return code;
    if (const int code = refreshSessionInfo(session->module->calls(), *session); code != 0) return code;
    // `loggedIn` is optional; it becomes 1 for a read-only or read-write user session and 0
    // otherwise.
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
    // The lengths come from the caller rather than strlen, so the PINs need not end in a NUL.
    // Unlike login, session.info is not refreshed afterwards.
    auto* oldBytes = reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(oldPin));
    auto* newBytes = reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(newPin));
    return KV_P11_RESULT("C_SetPIN", session->module->calls()->C_SetPIN(session->handle, oldBytes, oldLength,
                                                                        newBytes, newLength));
}
