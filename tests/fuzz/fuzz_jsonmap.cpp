// parseJsonMap on arbitrary text, then every read of the record, the response text, the
// log dump, an update, and getJsonTextValue on the same text.
#include <cstring>
#include <string>

#include "FuzzSeeds.h"
#include "VeltraUtil/AES.h"
#include "VeltraUtil/HeapText.h"
#include "VeltraUtil/JsonMap.h"

namespace {

// Case-insensitive, non-decreasing order of neighbours; a map of 0 or 1 entries passes. For
// example "a","B" passes, since strcasecmp gives a negative result, while "b","A" fails.
bool keysAscend(const JsonMap& map) {
    for (int i = 1; i < map.count; ++i)
        if (strcasecmp(map.entries[i - 1].key, map.entries[i].key) > 0) return false;
    return true;
}

void readEverything(JsonMap* map) {
    KV_FUZZ_CHECK(map->count >= 0 && map->count <= kJsonMapCapacity);
    KV_FUZZ_CHECK(keysAscend(*map));
    for (int i = 0; i < map->count; ++i) {
        const std::string key = map->entries[i].key;
        const kora::HeapText value(getJsonMapValue(map, key.c_str()));
        // The binary search over 0..count-1 depends on the ascending order checked above, so every
        // stored key must be found.
        const kora::HeapText raw(BinarySearchVeltraJsonMap(map, 0, map->count - 1, key.c_str()));
        KV_FUZZ_CHECK(raw != nullptr); // every stored key is found again
        const kora::HeapText decoded(decodeJsonMapValue(map, key.c_str(), raw.get()));
        (void)getJsonMapBool(map, key.c_str());
        (void)getJsonMapInt(map, key.c_str());
    }
    const kora::HeapText text(jsonMapToString(map));
    // The && order means the last character is read only after text[0] is '{', so an empty string
    // never reaches strlen(...) - 1.
    KV_FUZZ_CHECK(text && text.get()[0] == '{' && text.get()[std::strlen(text.get()) - 1] == '}');
    displayJsonMap(map);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The escape chain on the exact bytes, then everything else on the text up to its NUL.
    const kora::HeapText unescaped(unescapeJsonValue(reinterpret_cast<const char*>(data), size));
    const std::string text(reinterpret_cast<const char*>(data), size);

    // c_str() makes the parser stop at the first NUL byte, while the unescape above saw every
    // byte.
    const kora::JsonMapPtr map(parseJsonMap(text.c_str()));
    if (map) {
        readEverything(map.get());
        // hadRoom is taken before the insert, so a failed set is accepted only when the map was
        // already full, and the keys must still ascend afterwards.
        const bool hadRoom = map->count < kJsonMapCapacity;
        KV_FUZZ_CHECK(setJsonMapValue(map.get(), "result", "0") || !hadRoom);
        KV_FUZZ_CHECK(keysAscend(*map));
        if (map->count > 0) {
            const kora::HeapText textValue(getJsonTextValue(text.c_str(), map->entries[0].key));
        }
    }
    // Read whether or not the parse succeeded.
    const kora::HeapText command(getJsonTextValue(text.c_str(), "cmd"));
    return 0;
}

namespace {

// Its 32 characters fill kAesKeyLength exactly, and the seeds pass the same text as
// Veltra_share_secret.
constexpr char kSecret[] = "0123456789abcdefghijklmnopqrstuv"; // 32 bytes

// Hex of plain + NUL encrypted the way a page does it, under kSecret and the fixed IV.
std::string encryptedHex(const std::string& plain) {
    std::string framed = plain + '\0';
    // Pads with n bytes of value n, where n = 16 - size % 16 is always 1..16. For example, "CN=me"
    // plus NUL is 6 bytes, so 10 bytes of 10 make 16, and a 16-character text plus NUL is 17
    // bytes, so 15 bytes of 15 make 32.
    framed.append(16 - framed.size() % 16, static_cast<char>(16 - framed.size() % 16));
    std::string cipher(framed.size(), '\0');
    const auto* key = reinterpret_cast<const unsigned char*>(kSecret);
    if (!kora::aes::cbcTransform(
            kora::aes::CbcDirection::Encrypt,
            std::span<const unsigned char, kAesKeyLength>(key, kAesKeyLength),
            std::span<const unsigned char, kAesIvLength>(kJsonParameterIv, kAesIvLength),
            std::span(reinterpret_cast<const unsigned char*>(framed.data()), framed.size()),
            std::span(reinterpret_cast<unsigned char*>(cipher.data()), cipher.size())))
        return "00";
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    // Two upper-case digits per byte, high nibble first: 0x3A becomes "3A".
    for (unsigned char b : cipher) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

} // namespace

std::vector<std::string> fuzzSeedInputs() {
    return {
        R"({"FunctionName":"SignData","PathID":"3","SessionId":"a1b2","iFlags":"0x10"})",
        R"({"Path":"C:*Users*me*cert.p12","Path_VeltraFlag":"TRUE","Data":"aGVsbG8%3D",)"
        R"("Data_VeltraBase64Flag":"true","Dir":"a==VeltraSlash==b","Dir_VeltraSlashFlag":"true"})",
        R"({"userPin":"1234","userPin_VeltraEncryptFlag":"true","Veltra_share_secret":")" +
            std::string(kSecret) + R"(","userPin_VeltraHide":"true","topuiMode":"1"})",
        R"({"Pin":")" + encryptedHex("VeltraAESCBC4321") +
            R"(","Pin_VeltraEncryptFlag":"True",)"
            R"("Veltra_share_secret":")" +
            std::string(kSecret) + R"(","Cert":")" + encryptedHex("CN=me") +
            R"(","Cert_VeltraEncryptFlag":"true"})",
        R"({"a":{"b":"c","d":[1,2,{"e":"f"}]},"g":"line\nbreak \"quoted\" \u000f \\ \u0041","h":true,"":"x"})",
        R"({"cmd":"start","time":"1709600000","hash":"00ff"})",
    };
}
