// Opening and closing card sessions, and logging in.
#include <cstring>
#include <mutex>
#include <optional>

#include "LoginHolders.h"
#include "LxP11/DriverList.h"
#include "LxSCUtil/CardChecks.h"
#include "component/ComponentCodes.h"
#include "LxXGPKICrypt/GPKISession.h"
#include "component/ComponentLog.h"
#include "dialogs/Prompts.h"

namespace kora::gpki {

GPKISession::~GPKISession() { LxXGPKI_Final(this, 0); }

const p11::P11Object* GPKISession::chosenCertificate() const noexcept {
    if (chosen < 0 || static_cast<std::size_t>(chosen) >= certificates.size()) return nullptr;
    return &certificates[static_cast<std::size_t>(chosen)];
}

int askPin(int flags, SecretBytes& pin) { return dialogs::askLoginPin(flags, pin); }

// A signature without a PIN asks this before the signing keypad would be shown.
bool tokenTakesPinOnReader(int flags) {
    GPKISession probe;
    if (LxXGPKI_Init(&probe, flags) != 0) return false;
    return LxXP11_TokenTakesPinOnReader(&probe.context);
}

} // namespace kora::gpki

namespace {

using namespace kora;

using p11::kPinIncorrect;
using p11::kPinLocked;
using p11::kUserAlreadyLoggedIn;
constexpr int kSessionStateUnreadable = 9046; // the session state cannot be read after a login
constexpr std::size_t kMaxPinBytes = 259;

// A driver kept initialised between calls holds PC/SC handles of the pcscd it was
// initialised under: when another run of pcscd serves, every kept driver starts afresh
// (kept signing sessions end: their handles died with the old pcscd).
void renewKeptDriversAfterPcscdRestart() {
    static std::mutex mutex;
    static std::optional<scard::ServiceInstance> seen;
    const auto now = scard::serviceInstance();
    if (!now) return; // no pcscd: the reader check reports it
    std::lock_guard guard(mutex);
    if (seen && *seen != *now) {
        LX_LOG_WARNING("pcscd was started again: drivers kept initialised start afresh");
        LxXP11_RenewKeptDrivers();
    }
    seen = now;
}

int getTokenInfo(gpki::GPKISession* session) {
    renewKeptDriversAfterPcscdRestart();
    if (const int readers = scard::CheckReader(); readers != 0) return readers;
    const int loaded = LxXP11_LoadDriverFromList(&session->context);
    return loaded == p11::kFunctionFailed ? p11::kTokenNotPresent : loaded;
}

} // namespace

int LxXGPKI_Init(gpki::GPKISession* session, int) {
    if (session == nullptr) return component::kBadArgument;
    LxXGPKI_Final(session, 0);
    const int token = getTokenInfo(session);
    LX_LOG_NORMAL("getTokenInfo rtn = %d", token);
    if (token != 0) return token;
    const int opened = LxXP11_SessionOpenEx(&session->context, &session->session, true);
    LX_LOG_NORMAL("LxXP11_SessionOpen rtn = %d", opened);
    return opened;
}

int LxXGPKI_InitLogin(gpki::GPKISession* session, const char* pin, int flags, long* failedPinCount) {
    if (session == nullptr) return component::kBadArgument;
    SecretBytes pinBytes;
    gpki::showReaderKeypadWindows();
    // A token that takes its PIN on the reader's keypad is not asked on the computer: the
    // login waits for the reader while its window shows.
    const bool onReader = LxXP11_SessionTakesPinOnReader(&session->session);
    if (onReader) {
        if (pin != nullptr && *pin != '\0')
            LX_LOG_NORMAL("the token takes its PIN on the reader's keypad; the PIN sent is not used");
    } else if (pin == nullptr || *pin == '\0') {
        const int dialog = gpki::askPin(flags, pinBytes);
        LX_LOG_NORMAL("LxXPasswordDlg rtn = %d", dialog);
        if (dialog != 0) return dialog;
    } else {
        pinBytes.assign(pin, pin + std::min(std::strlen(pin), kMaxPinBytes));
    }
    pinBytes.push_back(0);
    const auto* pinText = reinterpret_cast<const char*>(pinBytes.data());

    int login = LxXP11_Login(&session->session, pinText);
    // The person cancelled on the reader or in its window: the code of a cancelled PIN
    // window (a Cancel in the window ended the driver's process, and the session with it).
    if (onReader && login == p11::kFunctionCanceled) return component::kCancelled;
    // A driver that stopped answering was ended with its sessions: its code, not the
    // session state's.
    if (login == p11::kDriverFailed) return login;
    if (login == kUserAlreadyLoggedIn && !gpki::holdsLogin(session)) {
        // Another session of this process holds the token's login: this caller proves its
        // own PIN. The other session's login ends; its next card call reports that.
        LX_LOG_WARNING("token logged in by another session: logging in again with this caller's PIN");
        LxXP11_Logout(&session->session);
        login = LxXP11_Login(&session->session, pinText);
    }
    int loggedIn = 0;
    if (LxXP11_GetSessionInfo(&session->session, &loggedIn) != 0) return kSessionStateUnreadable;
    if (failedPinCount) *failedPinCount = 0;
    if (login == kUserAlreadyLoggedIn) login = 0;
    if (login == 0) {
        gpki::recordLogin(session);
    } else if (failedPinCount && login == kPinIncorrect) {
        const long triesLeft = static_cast<long>(session->session.info.ulDeviceError & 0xF);
        *failedPinCount = std::labs(triesLeft - 3);
    } else if (failedPinCount && login == kPinLocked) {
        *failedPinCount = 3;
    }
    return login;
}

int LxXGPKI_Final(gpki::GPKISession* session, int) {
    if (session == nullptr) return component::kBadArgument;
    // The bridged key refers to the token session: it goes first.
    session->signingKey.reset();
    session->signingCertificate.reset();
    LxXP11_ReleaseObjectList(&session->certificates);
    session->certificates.clear();
    session->chosen = -1;
    if (session->session.handle != CK_INVALID_HANDLE) {
        if (gpki::holdsLogin(session)) {
            LxXP11_Logout(&session->session);
            LX_LOG_NORMAL("LxXP11_Logout");
        }
        LxXP11_SessionClose(&session->session);
        LX_LOG_NORMAL("LxXP11_SessionClose");
    }
    gpki::forgetLogin(session);
    session->session = p11::P11Session{};
    if (session->hasDriver()) {
        LxXP11_Final(&session->context);
        LX_LOG_NORMAL("LxXP11_Final");
    }
    session->context = p11::LibraryContext{};
    return 0;
}
