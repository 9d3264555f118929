// `KoraVeltra --doctor --lna-policy <origin>`: the managed policy that lets one operator's
// pages reach the loop-back service in Chromium and Chrome without the Local Network
// Access prompt, and the entry of Firefox's enterprise policy that does the same. Only an
// origin (scheme, host, optional port) is accepted: the policy matches URL patterns, and a
// path or query there would silently widen or miss the match.
#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "Veltra/Doctor.h"

namespace kora::veltra {
namespace {

// The file name given in the instructions for both the Chromium and the Chrome managed-policy
// folders.
constexpr const char* kPolicyFile = "koraveltra-lna.json";

// One DNS label: 1 to 63 letters, digits or hyphens, not starting or ending with a hyphen.
bool isHostLabel(std::string_view label) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (const char c : label)
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '-') return false;
    return true;
}

bool isHostName(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    for (std::size_t start = 0;;) {
        const std::size_t dot = host.find('.', start);
        // When no dot is left, dot is npos, dot - start wraps around, and substr takes the rest of
        // the host.
        if (!isHostLabel(host.substr(start, dot - start))) return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

// Needs the brackets, at least one colon, and only hex digits, colons and dots inside. Only this
// character set is checked; "[::1]" passes, and four characters such as "[::]" is the minimum.
bool isBracketedIpv6(std::string_view host) {
    if (host.size() < 4 || host.front() != '[' || host.back() != ']') return false;
    for (const char c : host.substr(1, host.size() - 2))
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0 && c != ':' && c != '.') return false;
    return host.find(':') != std::string_view::npos;
}

bool isPort(std::string_view port) {
    // At most five digits, so value stays far below the unsigned limit; "0" and "70000" are
    // refused.
    if (port.empty() || port.size() > 5) return false;
    unsigned value = 0;
    for (const char c : port) {
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= 1 && value <= 65535;
}

std::string lower(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

// The origin in its canonical form (scheme and host in lower case, a lone trailing '/'
// dropped), or nothing with the reason in `why`.
std::optional<std::string> originOf(std::string_view text, std::string& why) {
    // Without "://" the scheme becomes empty and is refused below.
    const std::size_t schemeEnd = text.find("://");
    const std::string scheme = lower(text.substr(0, schemeEnd == std::string_view::npos ? 0 : schemeEnd));
    if (scheme != "https" && scheme != "http") {
        why = "it does not start with https:// or http://";
        return std::nullopt;
    }
    // schemeEnd cannot be npos here, because an empty scheme was refused above.
    std::string_view rest = text.substr(schemeEnd + 3);
    if (rest.ends_with('/')) rest.remove_suffix(1);
    if (rest.find_first_of("/?#") != std::string_view::npos) {
        why = "it has a path, query or fragment; give the origin alone";
        return std::nullopt;
    }
    if (rest.find('@') != std::string_view::npos) {
        why = "it has user information; give the origin alone";
        return std::nullopt;
    }
    std::string_view host = rest;
    std::string_view port;
    const std::size_t colon = rest.rfind(':');
    // The last colon starts a port only if no ']' follows it. In "[::1]:8443" the port is 8443; in
    // "[::1]" the colon is inside the brackets, so no port is taken.
    if (colon != std::string_view::npos && rest.find(']', colon) == std::string_view::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (!isPort(port)) {
            why = "its port is not a number from 1 to 65535";
            return std::nullopt;
        }
    }
    if (!isHostName(host) && !isBracketedIpv6(host)) {
        why = "its host is not a host name or address";
        return std::nullopt;
    }
    return scheme + "://" + lower(host) + (port.empty() ? "" : ":" + std::string(port));
}

// The host of a canonical origin, as Firefox's list of sites matches it: no scheme, no
// port, an IPv6 address without its brackets.
std::string hostOf(std::string_view origin) {
    std::string_view host = origin.substr(origin.find("://") + 3);
    if (host.front() == '[') return std::string(host.substr(1, host.find(']') - 1));
    return std::string(host.substr(0, host.find(':')));
}

std::string jsonString(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            quoted += escaped;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

} // namespace

// Returns 2 and writes the reason to err when the origin is missing or refused. Otherwise it
// prints the JSON policy alone on out and the instructions on err, and returns 0, so out can be
// redirected straight into the policy file.
int printLnaPolicy(const char* originText, std::FILE* out, std::FILE* err) {
    if (out == nullptr) out = stdout;
    if (err == nullptr) err = stderr;
    // This preset reason is used only when originText is null; originOf overwrites it on every
    // refusal.
    std::string why = "no origin was given";
    const std::optional<std::string> origin =
        originText != nullptr ? originOf(originText, why) : std::nullopt;
    if (!origin) {
        std::fprintf(err,
                     "KoraVeltra: --lna-policy needs the origin of the operator's pages, such as "
                     "https://operator.example or https://operator.example:8443: %s\n",
                     why.c_str());
        return 2;
    }
    const std::string item = jsonString(*origin);
    // The same single-item list goes under both policy names.
    std::fprintf(out,
                 "{\n"
                 "  \"LoopbackNetworkAllowedForUrls\": [%s],\n"
                 "  \"LocalNetworkAccessAllowedForUrls\": [%s]\n"
                 "}\n",
                 item.c_str(), item.c_str());
    std::fprintf(err,
                 "KoraVeltra: save the policy above (standard output) as root in\n"
                 "  /etc/chromium/policies/managed/%s           for Chromium\n"
                 "  /etc/opt/chrome/policies/managed/%s     for Google Chrome\n"
                 "then restart the browser; chrome://policy lists it. Pages of %s then reach the\n"
                 "service on this computer without the Local Network Access prompt.\n"
                 "For Firefox, add this entry to \"policies\" in /etc/firefox/policies/policies.json:\n"
                 "  \"LocalNetworkAccess\": {\"SkipDomains\": [%s]}\n"
                 "(the host alone: Firefox matches names without scheme or port; never list localhost\n"
                 "there, which would let every site reach the service), then restart Firefox;\n"
                 "about:policies lists it.\n",
                 kPolicyFile, kPolicyFile, origin->c_str(), jsonString(hostOf(*origin)).c_str());
    return 0;
}

} // namespace kora::veltra
