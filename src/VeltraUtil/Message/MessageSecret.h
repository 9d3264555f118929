#pragma once
// The user's message secret: 71 bytes without a zero byte, drawn with getrandom the first
// time a program of the user needs it and kept 0600 in
// $XDG_CONFIG_HOME/KoraVeltra/message-secret, where every program of the user reads it.
#include "VeltraUtil/SecretBuffer.h"

namespace kora::message {

inline constexpr std::size_t kMessageSecretLength = 71;

// The secret, made first when there is none; empty when it can neither be read nor made
// (or the file there is not the user's own private regular file of the right length).
SecretBytes userMessageSecret();

} // namespace kora::message
