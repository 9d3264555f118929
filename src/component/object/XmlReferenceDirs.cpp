/*
 * Splits a comma-separated folder list into exactly one slot per comma plus one. Empty fields are
 * skipped, entries are cut to 255 bytes, and the unfilled slots at the end stay empty, so "a,,b"
 * gives "a", "b", "".
 */
#include "component/XmlReferenceDirs.h"

#include <algorithm>

namespace kora::component {

std::vector<std::string> parseXmlReferenceDirs(std::string_view list) {
    constexpr std::size_t kMaxEntryBytes = 255;
    const auto count = static_cast<std::size_t>(std::count(list.begin(), list.end(), ',')) + 1;
    std::vector<std::string> entries;
    entries.reserve(count);
    std::size_t position = 0;
    while (position < list.size() && entries.size() < count) {
        const auto end = std::min(list.find(',', position), list.size());
        if (end > position) entries.emplace_back(list.substr(position, std::min(end - position, kMaxEntryBytes)));
        position = list.find_first_not_of(',', end);
        if (position == std::string_view::npos) break;
    }
    entries.resize(count);
    return entries;
}

} // namespace kora::component
