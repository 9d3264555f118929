/*
 * Provides two out-of-line key helpers: an ASCII case-insensitive equality for plain strings, and
 * a case-sensitive substring search across a KeyView's two pieces without joining them.
 */
#include "Json/JsonKey.h"

namespace kora::json {

bool equalsIgnoringCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (foldAscii(static_cast<unsigned char>(a[i])) != foldAscii(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool keyContains(const KeyView& key, std::string_view needle) noexcept {
    const std::size_t size = key.size();
    if (needle.size() > size) return false;
    // Tries each start position in turn; operator[] crosses from head into tail, so head "ab" with
    // tail "_V" contains "b_".
    for (std::size_t at = 0; at + needle.size() <= size; ++at) {
        std::size_t i = 0;
        while (i < needle.size() && key[at + i] == needle[i])
            ++i;
        if (i == needle.size()) return true;
    }
    return false;
}

} // namespace kora::json
