// Origin check: a domain list of host patterns ("*" wildcards, leading or trailing dot)
// that the origin's host must match in full, without regard to case.
#include "VeltraUtil/checkURL.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "VeltraUtil/Log.h"

namespace {

constexpr const char* kOriginSyntax =
    R"(^https?:\/\/(((25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)(\.(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)){3})|)"
    R"((([a-zA-Z0-9]|[a-zA-Z0-9][a-zA-Z0-9\-]{0,61}[a-zA-Z0-9])(\.([a-zA-Z0-9]|[a-zA-Z0-9][a-zA-Z0-9\-]{0,61}[a-zA-Z0-9]))*))\/?(:\d+)?$)";

// Longer text is no origin (a scheme, a host name of at most 253 characters and a port
// are far shorter), and the syntax pattern is not run over it: the regular-expression
// matcher recurses once per character and would run out of stack on a long header.
constexpr std::size_t kMaxOriginLength = 512;

// Regular-expression syntax that a host pattern does not use. A list piece holding any of
// it is refused as a whole, like a piece that is no valid expression: a page could
// otherwise make the check backtrack for ever.
constexpr std::string_view kExpressionSyntax = "\\^$+?()[]{}|";
constexpr std::string_view kSpace = " \t\n\v\f\r";

// The check list (pieces with '*' wildcards, every other character standing for itself)
// and the unlock state belong to the whole program image.
std::vector<std::string> checkList;
int unlockedState = 0;

const std::regex& originSyntax() {
    static const std::regex pattern(kOriginSyntax, std::regex::ECMAScript | std::regex::icase);
    return pattern;
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

void logException(const char* what, const std::exception* error) {
    logWarning(what, error ? error->what() : "Unknown exception");
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when the whole host matches the pattern: '*' stands for any run of characters
// (a host that passed the origin syntax holds no white space), every other character for
// itself in either case. Greedy with one step back to the last '*': time at most the
// product of the two lengths, never more.
bool hostMatches(std::string_view pattern, std::string_view host) {
    std::size_t p = 0;
    std::size_t h = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (h < host.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = h;
        } else if (p < pattern.size() && lower(pattern[p]) == lower(host[h])) {
            ++p;
            ++h;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            h = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// A piece allows the host with or without the host's one trailing '/'; a trailing '/' of
// the piece itself is optional the same way.
bool pieceAllows(std::string_view piece, std::string_view host) {
    if (!piece.empty() && piece.back() == '/') piece.remove_suffix(1);
    if (hostMatches(piece, host)) return true;
    return !host.empty() && host.back() == '/' && hostMatches(piece, host.substr(0, host.size() - 1));
}

} // namespace

namespace kora {
bool isOriginSyntax(const char* origin) {
    return origin != nullptr && std::strlen(origin) <= kMaxOriginLength && std::regex_match(origin, originSyntax());
}

bool isSecureOrigin(const char* origin) {
    if (origin == nullptr) return false;
    const std::string_view text(origin);
    const auto schemeEnd = text.find("://");
    if (schemeEnd == std::string_view::npos) return false;
    const auto lowered = [](std::string_view part) {
        std::string lower(part);
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return lower;
    };
    const std::string scheme = lowered(text.substr(0, schemeEnd));
    if (scheme == "https") return true;
    if (scheme != "http") return false;

    // The host runs to the port, the path, the query or the fragment; an IPv6 address
    // is written in brackets and ends with its closing bracket.
    const std::string_view rest = text.substr(schemeEnd + 3);
    std::size_t hostEnd = 0;
    if (!rest.empty() && rest.front() == '[') {
        hostEnd = rest.find(']');
        if (hostEnd == std::string_view::npos) return false;
        ++hostEnd;
        if (hostEnd < rest.size() && std::string_view(":/?#").find(rest[hostEnd]) == std::string_view::npos)
            return false;
    } else {
        hostEnd = std::min(rest.find_first_of(":/?#"), rest.size());
    }
    const std::string host = lowered(rest.substr(0, hostEnd));
    return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}
} // namespace kora

void setUnlockURL(const char* domainList) {
    try {
        const std::string_view list = domainList ? domainList : "";
        std::vector<std::string> pieces;
        logNormal("Enable url check list", "");
        for (std::size_t start = 0; start <= list.size();) {
            const std::size_t end = std::min(list.find(';', start), list.size());
            std::string piece(trimmed(list.substr(start, end - start)));
            if (!piece.empty() && piece.front() == '.') piece.insert(piece.begin(), '*');
            if (!piece.empty() && piece.back() == '.') piece.push_back('*');
            if (!piece.empty()) pieces.push_back(std::move(piece));
            start = end + 1;
        }
        unlockedState = 0;
        for (const auto& piece : pieces) logNormal("Url check list: ", piece.c_str());
        checkList = std::move(pieces);
    } catch (const std::exception& error) {
        logException("setUnlockURL exception: ", &error);
    } catch (...) {
        logException("setUnlockURL exception: ", nullptr);
    }
}

void unlock(const char* domain) {
    if (domain == nullptr) {
        KV_LOG_NULL_PARAMETER("domain");
        return;
    }
    try {
        if (!kora::isOriginSyntax(domain)) {
            logWarning("[Warning] ", "Input domain is not url");
            return;
        }
        if (unlockedState == 1 || checkList.empty()) return;
        logNormal("Unlock original domain input: ", domain);

        for (const auto& piece : checkList) {
            if (piece.find_first_of(kExpressionSyntax) != std::string::npos)
                throw std::invalid_argument("list piece is not a host pattern: " + piece);
        }
        // The scheme goes only in lower case, and everything from the first ':' on.
        std::string_view host(domain);
        for (const std::string_view scheme : {"https://", "http://"}) {
            if (host.starts_with(scheme)) {
                host.remove_prefix(scheme.size());
                break;
            }
        }
        host = host.substr(0, host.find(':'));
        for (const auto& piece : checkList) {
            if (pieceAllows(piece, host)) {
                unlockedState = 1;
                break;
            }
        }
    } catch (const std::exception& error) {
        logException("unlock exception: ", &error);
    } catch (...) {
        logException("unlock exception: ", nullptr);
    }
}

int unlockState() noexcept { return unlockedState; }
