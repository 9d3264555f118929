#pragma once
#include <string>

namespace kora::platform {

// PRETTY_NAME of /etc/os-release (or $KORAVELTRA_OS_RELEASE), e.g.
// "Debian GNU/Linux 12 (bookworm)"; "Linux" when it cannot be read.
std::string osPrettyName();

// True on a 64-bit processor architecture (x86_64, aarch64, ...).
bool is64BitArchitecture();

} // namespace kora::platform
