#include "LxSCUtil/CardChecks.h"

#include <cstdlib>
#include <filesystem>

#include "component/ComponentCodes.h"
#include "LxSCUtil/ReaderWatch.h"
#include "ScardCall.h"
#include "component/ComponentLog.h"

namespace kora::scard {

namespace {

// The smart-card service is socket-activated or started at boot; without it
// SCardEstablishContext answers SCARD_E_NO_SERVICE.
int serviceStopped(LONG result) {
    LX_LOG_ERROR("SCardEstablishContext %X: the smart-card service (pcscd) is not running",
                 static_cast<unsigned>(scardValue(result)));
    // A user program cannot start a system service; the administrator can, once.
    LX_LOG_ERROR("start it with 'sudo systemctl enable --now pcscd.socket' (package pcscd)");
    return component::kSmartCardServiceStopped;
}

int checkReader() {
    Context context;
    const LONG established = context.establish();
    if (established == SCARD_E_NO_SERVICE) return serviceStopped(established);
    if (established != SCARD_S_SUCCESS) {
        LX_LOG_ERROR("SCardEstablishContext fail: %X", static_cast<unsigned>(scardValue(established)));
        return scardValue(established);
    }
    DWORD length = 0;
    const LONG listed = SCardListReaders(context.get(), nullptr, nullptr, &length);
    if (listed == SCARD_E_NO_READERS_AVAILABLE || (listed == SCARD_S_SUCCESS && length < 2))
        return component::kNoCardReader;
    if (listed == SCARD_E_NO_SERVICE) return serviceStopped(listed);
    return scardValue(listed);
}

} // namespace

int CheckReader() noexcept {
    // The reader watcher's answer when it has one; pcscd is asked directly while it has
    // none (not started yet, or pcscd went away), so a stopped pcscd is reported at once.
    const ReaderView view = watchedReaders();
    const int code = view.known ? (view.readers > 0 ? 0 : component::kNoCardReader) : checkReader();
    LX_LOG_NORMAL("%X", static_cast<unsigned>(code));
    return code;
}

std::optional<ServiceInstance> serviceInstance() noexcept {
    try {
        const char* named = std::getenv("PCSCLITE_CSOCK_NAME");
        const std::filesystem::path socket = named != nullptr && *named != '\0' ? named : "/run/pcscd/pcscd.comm";
        const auto socketIdentity = platform::fileIdentity(socket);
        if (!socketIdentity) return std::nullopt;
        return ServiceInstance{*socketIdentity, platform::fileIdentity(socket.parent_path() / "pcscd.pid")};
    } catch (...) {
        return std::nullopt;
    }
}

int SCardServiceDetect() noexcept {
    Context context;
    const LONG result = context.establish();
    if (result == SCARD_E_NO_SERVICE) return serviceStopped(result);
    return 0;
}

} // namespace kora::scard
