// The PIN prompts: signing (keypad), login (plain) and change-PIN windows.
#include <cstdlib>

#include "DialogSession.h"
#include "component/ComponentCodes.h"
#include "component/ComponentLog.h"
#include "dialogs/DialogProtocol.h"
#include "dialogs/PinRules.h"
#include "dialogs/Prompts.h"
#include "dialogs/Requester.h"

namespace kora::dialogs {
namespace {

constexpr int kFlagPinRules = 0x40;

// Runs one window that answers with `count` fields; it names the requesting page when
// one is known.
int askFields(const char* kind, std::size_t count, std::vector<SecretBytes>& fields) noexcept {
    try {
        std::vector<std::string> options;
        // The origin goes as two arguments, the option and then the label, and only when the
        // requester's label is not empty.
        if (const std::string requester = requesterLabel(currentRequester()); !requester.empty())
            options = {protocol::kOriginOption, requester};
        DialogSession session;
        if (const int started = session.start(kind, options); started != component::kOk) return started;
        const int result = session.wait(&fields);
        // A successful answer with a field count other than the kind expects is a failure, so
        // callers can index the fields without checking; e.g. a change-PIN answer with 1 field
        // gives kGeneralFailure.
        if (result == component::kOk && fields.size() != count) return component::kGeneralFailure;
        return result;
    } catch (...) {
        LX_LOG_ERROR("the %s dialog failed", kind);
        return component::kGeneralFailure;
    }
}

int askOnePin(const char* kind, int flags, SecretBytes& pin) noexcept {
    std::vector<SecretBytes> fields;
    const int result = askFields(kind, 1, fields);
    if (result != component::kOk) return result;
    // An empty PIN is refused before any rules check; the rules apply only with flag bit 0x40, so
    // the signing prompt, which passes 0, never checks them.
    if (fields[0].empty()) return component::kBadPin;
    if ((flags & kFlagPinRules) != 0 && !pinFollowsRules(fields[0])) return component::kBadPin;
    // Swapping moves the secret into the caller's buffer without copying it; the caller's old
    // contents leave with the local vector.
    pin.swap(fields[0]);
    return component::kOk;
}

} // namespace

bool displayNamed() noexcept {
    // Only checks that one of the variables is set and not empty; whether the display can really
    // be opened is left to the program.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

int askSigningPin(SecretBytes& pin) noexcept { return askOnePin(protocol::kSigningPin, 0, pin); }

int askLoginPin(int flags, SecretBytes& pin) noexcept { return askOnePin(protocol::kLoginPin, flags, pin); }

int askChangePin(SecretBytes& oldPin, SecretBytes& newPin) noexcept {
    std::vector<SecretBytes> fields;
    const int result = askFields(protocol::kChangePin, 3, fields);
    if (result != component::kOk) return result;
    for (const auto& field : fields)
        if (field.empty()) return component::kBadPin;
    // The fields come as old, new and confirmation, in that order; only the equality of new and
    // confirmation is checked here, not the PIN rules.
    if (fields[1] != fields[2]) return component::kBadPin;
    oldPin.swap(fields[0]);
    newPin.swap(fields[1]);
    return component::kOk;
}

} // namespace kora::dialogs
