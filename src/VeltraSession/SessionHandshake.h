#pragma once
// The three calls the service makes to an adapter of its own accord: unlock for the
// caller's origin, version, release.
#include <optional>
#include <string>

#include "VeltraSession/AdapterModule.h"

namespace kora::session {

enum class Handshake { unlock, version, release };

// The adapter's answer (copied), or none when it gave none. The map entry is used when
// present. Without it the unlock goes to the string entry as JSON text; the version query
// and the release need the map entry and give none without it.
std::optional<std::string> callHandshake(const AdapterModule& module, Handshake kind, const char* origin);

} // namespace kora::session
