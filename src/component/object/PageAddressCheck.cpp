// A plain pattern must equal the host name; a pattern with '*' needs the host name to end
// with the text after the '*' and, when the '*' is not first, to start with the text
// before it. The port and any user part of the address do not count.
#include "component/PageAddressCheck.h"

#include <string>
#include <vector>

#include "component/ComponentCodes.h"

namespace kora::component {
namespace {

constexpr std::size_t kMaxEntries = 10;
constexpr std::size_t kMaxEntryLength = 49;

// Up to ten entries of at most 49 characters; the tenth takes the rest of the list.
std::vector<std::string_view> allowedEntries(std::string_view list) {
    std::vector<std::string_view> entries;
    while (!list.empty() && entries.size() < kMaxEntries) {
        const auto separator = entries.size() + 1 < kMaxEntries ? list.find(';') : std::string_view::npos;
        std::string_view entry = list.substr(0, separator);
        entries.push_back(entry.substr(0, kMaxEntryLength));
        if (separator == std::string_view::npos) break;
        list.remove_prefix(separator + 1);
    }
    return entries;
}

// The host name of "scheme://[user@]host[:port][/...]"; nothing without "://".
bool hostNameOf(std::string_view address, std::string_view& host) {
    const auto scheme = address.find("://");
    if (scheme == std::string_view::npos) return false;
    std::string_view rest = address.substr(scheme + 3);
    const auto start = rest.find_first_not_of("/\\");
    if (start == std::string_view::npos) {
        host = {};
        return true;
    }
    rest.remove_prefix(start);
    std::string_view hostPart = rest.substr(0, rest.find_first_of("/\\"));
    if (const auto at = hostPart.rfind('@'); at != std::string_view::npos) hostPart.remove_prefix(at + 1);
    host = hostPart.substr(0, hostPart.find(':'));
    return true;
}

bool entryAllows(std::string_view entry, std::string_view host) {
    const auto star = entry.find('*');
    if (star == std::string_view::npos) return entry == host;
    const std::string_view before = entry.substr(0, star);
    const std::string_view suffix = entry.substr(star + 1);
    if (!suffix.empty() && !host.ends_with(suffix)) return false;
    if (host.size() < before.size() + suffix.size()) return false;
    return host.starts_with(before);
}

} // namespace

int checkPageAddress(std::string_view address, std::string_view allowedDomains) {
    std::string_view host;
    if (!hostNameOf(address, host) || host.empty()) return kUrlNotAllowed;
    for (const auto entry : allowedEntries(allowedDomains)) {
        if (!entry.empty() && entryAllows(entry, host)) return kOk;
    }
    return kUrlNotAllowed;
}

} // namespace kora::component
