// jsonMapToString: the response text. Every value is sent as base64 so that the page
// decodes each member; keys go out as stored, in table order.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "VeltraUtil/Base64.h"
#include "VeltraUtil/Log.h"
#include "Json/JsonMapInternal.h"

namespace {

constexpr std::string_view kEmptyObject = "{}";

char* append(char* out, std::string_view text) noexcept {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

} // namespace

// {"k1": "<base64>", "k2": "<base64>"}; entries without a value text are left out. When
// nothing is written (no entries, or none with a value) the text is "{}".
char* jsonMapToString(const JsonMap* map) {
    if (map == nullptr) {
        KV_LOG_NULL_PARAMETER("inputVeltraJson");
        return nullptr;
    }
    const int count = kora::json::usedEntries(*map);
    struct Member {
        std::string_view key;
        std::string_view value;
    };
    std::array<Member, kJsonMapCapacity> members;
    std::size_t written = 0;
    std::size_t length = 2; // the braces
    for (int i = 0; i < count; ++i) {
        const JsonMapEntry& entry = map->entries[i];
        if (entry.value == nullptr) continue;
        Member& member = members[written];
        member.key = entry.key ? std::string_view(entry.key) : std::string_view();
        member.value = entry.value;
        // , "key": "value"
        length +=
            (written == 0 ? 0 : 2) + member.key.size() + kora::base64EncodedLength(member.value.size()) + 6;
        ++written;
    }
    if (written == 0) {
        char* empty = kora::copyText(kEmptyObject);
        if (empty == nullptr) KV_LOG_ALLOCATION_FAILURE();
        return empty;
    }

    auto* text = static_cast<char*>(std::malloc(length + 1));
    if (text == nullptr) {
        KV_LOG_ALLOCATION_FAILURE();
        return nullptr;
    }
    char* out = text;
    for (std::size_t i = 0; i < written; ++i) {
        out = append(out, i == 0 ? "{\"" : ", \"");
        out = append(out, members[i].key);
        out = append(out, "\": \"");
        const std::string_view value = members[i].value;
        kora::base64EncodeInto(std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()),
                               out);
        out += kora::base64EncodedLength(value.size());
        *out++ = '"';
    }
    *out++ = '}';
    *out = '\0';
    return text;
}
