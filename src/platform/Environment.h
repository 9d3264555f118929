#pragma once
// Reading environment overrides (internal to the platform sources).
#include <cstdlib>
#include <optional>
#include <string>

namespace kora::platform::detail {

// The variable's value; nothing when it is unset or empty (an empty value counts as
// unset, as the XDG base-directory rules have it).
inline std::optional<std::string> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

// The same, but only an absolute path counts (relative XDG paths are to be ignored).
inline std::optional<std::string> environmentPath(const char* name) {
    auto value = environmentValue(name);
    if (value && value->front() != '/') return std::nullopt;
    return value;
}

} // namespace kora::platform::detail
