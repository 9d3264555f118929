// unescapeJsonValue: the record's escape chain. It is defined as seven whole-text
// replacements applied one after the other (\r, \n, \t, \u000f, \u000e, \u001b, \").
// Done here in one left-to-right pass, which gives the same text: every pattern starts
// with the only backslash it contains, so two occurrences can never overlap and each
// backslash starts at most one of them; and no replacement yields a backslash or any
// other pattern character, so no step can create or break an occurrence for a later one.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "VeltraUtil/JsonMap.h"
#include "VeltraUtil/Log.h"

namespace {

struct Escape {
    std::string_view after; // what follows the backslash
    char replacement;
};

constexpr Escape kEscapes[] = {
    {"r", '\r'},       {"n", '\n'},       {"t", '\t'}, {"u000f", '\x0f'},
    {"u000e", '\x0e'}, {"u001b", '\x1b'}, {"\"", '"'},
};

} // namespace

char* unescapeJsonValue(const char* text, std::size_t length) {
    if (text == nullptr) {
        KV_LOG_NULL_PARAMETER("inputValue");
        return nullptr;
    }
    // The result is never longer than the text.
    auto* out = static_cast<char*>(std::malloc(length + 1));
    if (out == nullptr) {
        KV_LOG_ALLOCATION_FAILURE();
        return nullptr;
    }
    const char* in = text;
    const char* const end = text + length;
    char* write = out;
    while (in < end) {
        const auto* backslash =
            static_cast<const char*>(std::memchr(in, '\\', static_cast<std::size_t>(end - in)));
        if (backslash == nullptr) backslash = end;
        std::memcpy(write, in, static_cast<std::size_t>(backslash - in));
        write += backslash - in;
        in = backslash;
        if (in == end) break;
        const std::string_view rest(in + 1, static_cast<std::size_t>(end - in - 1));
        bool replaced = false;
        for (const Escape& escape : kEscapes) {
            if (rest.starts_with(escape.after)) {
                *write++ = escape.replacement;
                in += 1 + escape.after.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) *write++ = *in++;
    }
    *write = '\0';
    return out;
}
