// Origin check: a domain list of host patterns ("*" wildcards, leading or trailing dot)
// becomes one regular expression that the origin's host must match in full.
#include "VeltraUtil/checkURL.h"

#include <algorithm>
#include <exception>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "VeltraUtil/Log.h"

namespace {

constexpr const char* kOriginSyntax =
    R"(^https?:\/\/(((25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)(\.(25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)){3})|)"
    R"((([a-zA-Z0-9]|[a-zA-Z0-9][a-zA-Z0-9\-]{0,61}[a-zA-Z0-9])(\.([a-zA-Z0-9]|[a-zA-Z0-9][a-zA-Z0-9\-]{0,61}[a-zA-Z0-9]))*))\/?(:\d+)?$)";

// The check list and the unlock state belong to the whole program image.
std::vector<std::string> checkList;
int unlockedState = 0;

const std::regex& originSyntax() {
    static const std::regex pattern(kOriginSyntax, std::regex::ECMAScript | std::regex::icase);
    return pattern;
}

std::string trimmed(const std::string& text) {
    static const std::regex outerSpace(R"(^\s+|\s+$)");
    return std::regex_replace(text, outerSpace, "");
}

void logException(const char* what, const std::exception* error) {
    logWarning(what, error ? error->what() : "Unknown exception");
}

// "(piece\/?)|(piece\/?)" with a trailing "/" of a piece dropped.
std::string combinedPattern() {
    std::string pattern;
    for (const auto& piece : checkList) {
        pattern += "(" + piece;
        if (!pattern.empty() && pattern.back() == '/') pattern.pop_back();
        pattern += R"(\/?)|)";
    }
    if (!pattern.empty()) pattern.pop_back();
    return pattern;
}

} // namespace

namespace kora {
bool isOriginSyntax(const char* origin) {
    return origin != nullptr && std::regex_match(origin, originSyntax());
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
        const std::string list = domainList ? domainList : "";
        static const std::regex separator(";");
        std::vector<std::string> pieces(std::sregex_token_iterator(list.begin(), list.end(), separator, -1),
                                        std::sregex_token_iterator());
        logNormal("Enable url check list", "");
        for (auto& piece : pieces) {
            if (piece.empty()) continue;
            piece = trimmed(piece);
            if (!piece.empty() && piece.front() == '.') piece.insert(piece.begin(), '*');
            if (!piece.empty() && piece.back() == '.') piece.push_back('*');
        }
        std::erase_if(pieces, [](const std::string& piece) { return piece.empty(); });
        unlockedState = 0;

        static const std::regex star(R"(\*)");
        static const std::regex dot(R"(\.)");
        for (auto& piece : pieces) {
            logNormal("Url check list: ", piece.c_str());
            piece = std::regex_replace(piece, star, R"(\S*)");
            piece = std::regex_replace(piece, dot, R"(\.)");
        }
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

        const std::regex allowed(combinedPattern(), std::regex::ECMAScript | std::regex::icase);
        static const std::regex scheme(R"(https?:\/\/)");
        static const std::regex portAndRest(R"(:.*)");
        std::string host = std::regex_replace(domain, scheme, "");
        host = std::regex_replace(host, portAndRest, "");
        if (std::regex_match(host, allowed)) unlockedState = 1;
    } catch (const std::exception& error) {
        logException("unlock exception: ", &error);
    } catch (...) {
        logException("unlock exception: ", nullptr);
    }
}

int unlockState() noexcept { return unlockedState; }
