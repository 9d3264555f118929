// The origin checks over an arbitrary domain list and origin: the unlock check of the
// adapter and the value store (a domain list made into a pattern, the origin's host
// matched against it), the origin syntax and loop-back tests, and the component's
// page-address check. The input is "<domain list>\n<origin>"; without a line break it is
// the origin, checked against a fixed list. Never a crash or a hang, and a host is always
// allowed by a list that names it.
#include <cctype>
#include <string>
#include <string_view>

#include "FuzzSeeds.h"
#include "VeltraUtil/checkURL.h"
#include "component/ComponentCodes.h"
#include "component/PageAddressCheck.h"

namespace {

// The host of an origin that has the accepted syntax: after "://", up to a ':' or '/'.
std::string hostOf(const std::string& origin) {
    const auto start = origin.find("://") + 3;
    return origin.substr(start, origin.find_first_of(":/", start) - start);
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto split = input.find('\n');
    const std::string list = split == std::string::npos ? "localhost;*.example.org;127.0.0.1" : input.substr(0, split);
    const std::string origin = split == std::string::npos ? input : input.substr(split + 1);

    setUnlockURL(list.c_str());
    KV_FUZZ_CHECK(unlockState() == 0);
    unlock(origin.c_str());
    const bool syntax = kora::isOriginSyntax(origin.c_str());
    KV_FUZZ_CHECK(syntax || unlockState() == 0);
    (void)kora::isSecureOrigin(origin.c_str());
    const int page = kora::component::checkPageAddress(origin, list);
    KV_FUZZ_CHECK(page == kora::component::kOk || page == kora::component::kUrlNotAllowed);

    // (The scheme is taken off only when written in lower case.)
    const bool lowerScheme = origin.starts_with("http://") || origin.starts_with("https://");
    if (syntax && lowerScheme && origin.find('\0') == std::string::npos) {
        // The origin's own host, in either case, and a lone wildcard let it in.
        const std::string host = hostOf(origin);
        for (const std::string& allowing : {host, upper(host), std::string("*"), "x;" + host + ";y"}) {
            setUnlockURL(allowing.c_str());
            unlock(origin.c_str());
            KV_FUZZ_CHECK(unlockState() == 1);
        }
        if (host.size() <= 49) {
            KV_FUZZ_CHECK(kora::component::checkPageAddress(origin, host) == kora::component::kOk);
            KV_FUZZ_CHECK(kora::component::checkPageAddress(origin, "*") == kora::component::kOk);
        }
        // An https origin with the accepted syntax is always a secure one.
        KV_FUZZ_CHECK(!origin.starts_with("https://") || kora::isSecureOrigin(origin.c_str()));
    }
    setUnlockURL("");
    return 0;
}

std::vector<std::string> fuzzSeedInputs() {
    return {
        "localhost;127.0.0.1\nhttps://localhost:8443",
        "*.example.org;.gov.example;portal.\nhttps://www.example.org",
        "www.example.org/;a.b.c\nhttp://a.b.c:80",
        "*\nhttp://127.0.0.1",
        "https://[::1]:443/path?q#f",
        "http://LOCALHOST/",
        "a*b;;  spaced.example  ;x\nhttps://a-1.b.example",
        "*a*b*.example.org;x\nhttps://xaybz.EXAMPLE.org/:1",
        "HTTPS://Mixed.Example:8080",
    };
}
