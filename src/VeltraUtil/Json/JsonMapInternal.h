#pragma once
// Pieces shared by the JsonMap files; not part of the library's interface.
#include <memory>
#include <optional>
#include <string_view>

#include "VeltraUtil/HeapText.h"
#include "VeltraUtil/JsonMap.h"
#include "Json/JsonKey.h"

namespace kora::json {

// Entries in use, never more than the table holds, whatever count says.
int usedEntries(const JsonMap& map) noexcept;

// Sorts entries 0..count-1 by key (not stable: equal keys end up in either order).
void sortEntries(JsonMap& map) noexcept;

// The index the record's binary search finds for key among entries low..high, or -1.
// A miss goes to the missing-key tracking.
int findEntry(const JsonMap& map, int low, int high, const KeyView& key) noexcept;
inline int findEntry(const JsonMap& map, const KeyView& key) noexcept {
    return findEntry(map, 0, usedEntries(map) - 1, key);
}

// False when a lookup of any key that starts with prefix is sure to miss: every such
// search takes the same path through the table and meets no key with that prefix.
bool mayFindKeyWithPrefix(const JsonMap& map, const KeyView& prefix) noexcept;

// What a lookup of the entry hands out, read as text: the value text, else the binary
// value up to its first zero byte; nothing when the entry has neither.
std::optional<std::string_view> entryText(const JsonMapEntry& entry) noexcept;

// True when the companion key + suffix holds "true" in any case.
bool flagIsTrue(const JsonMap& map, std::string_view key, const char* suffix) noexcept;

// The value with its flag wrapping undone, as a fresh copy (nullptr when memory runs out).
char* decodeValue(const JsonMap& map, std::string_view key, std::string_view raw) noexcept;

// The plaintext of a hex-encoded encrypted value, or a copy of raw when it cannot be had.
char* decryptParameterValue(const JsonMap& map, std::string_view raw) noexcept;

// Texts that may hold secrets: zeroed before they are freed.
struct WipeAndFree {
    void operator()(char* text) const noexcept { wipeAndFree(text); }
};
using SecretText = std::unique_ptr<char, WipeAndFree>;

} // namespace kora::json
