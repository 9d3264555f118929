#pragma once
// Searches in the service's log text.
#include <cstddef>
#include <string>

namespace kora::test {

inline std::size_t occurrences(const std::string& text, const std::string& piece) {
    std::size_t count = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++count;
    return count;
}

// Whether first occurs and second occurs after it.
inline bool loggedInOrder(const std::string& text, const std::string& first, const std::string& second) {
    const auto at = text.find(first);
    return at != std::string::npos && text.find(second, at + first.size()) != std::string::npos;
}

} // namespace kora::test
