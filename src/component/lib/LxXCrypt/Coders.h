#pragma once
// The coder table of the handle types the library knows.
#include "LxXCrypt/CryptoHandle.h"

namespace kora::component {

// The coder of a type, or nullptr for a type the library does not handle.
const HandleCoder* coderOf(HandleType type) noexcept;

// The name a handle of the type has in log lines ("hCert", "hSignature", ...).
const char* handleNameOf(HandleType type) noexcept;

} // namespace kora::component
