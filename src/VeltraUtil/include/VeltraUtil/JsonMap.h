#pragma once
// JsonMap: the flat request and result record. A plain C-layout record because the
// service hands it to adapter copies it loads at run time; every text it holds or
// hands out is a malloc'd copy that the receiver frees with free().
#include <cstddef>
#include <cstdint>
#include <memory>

constexpr int kJsonMapCapacity = 128;
constexpr int kJsonMapTokenCount = 257;

struct JsonMapEntry {
    char* key;                  // member name as written between the quotes
    char* value;                // unescaped value text, or nullptr
    unsigned char* binaryValue; // optional raw bytes, or nullptr
    std::uint32_t binaryLength;
};

struct JsonMap {
    JsonMapEntry entries[kJsonMapCapacity];
    char* sourceText;
    std::int32_t count;
};

// Companion flag suffixes and the shared-secret key.
inline constexpr const char* kJsonEncryptFlagSuffix = "_VeltraEncryptFlag";
inline constexpr const char* kJsonBackslashFlagSuffix = "_VeltraFlag";
inline constexpr const char* kJsonSlashFlagSuffix = "_VeltraSlashFlag";
inline constexpr const char* kJsonBase64FlagSuffix = "_VeltraBase64Flag";
inline constexpr const char* kJsonHideSuffix = "_VeltraHide";
inline constexpr const char* kJsonSharedSecretKey = "Veltra_share_secret";

// Missing-key tracking, switched on by the adapter while it reads method parameters.
extern bool jsonKeyCheckActive;
extern int jsonKeyCheckError;

// A new record holding every member of the object, sorted by key, or nullptr when the
// text does not tokenise into at least two tokens (so "{}" fails) or has more than 257.
JsonMap* parseJsonMap(const char* inputJsonStr);
// The value with the escape chain applied (\r \n \t \u000f \u000e \u001b \"); every
// other backslash stays as written.
char* unescapeJsonValue(const char* text, std::size_t length);
// A copy of the stored value of key found by binary search over entries low..high (call
// with 0 and count - 1), or nullptr. An entry holding only a binary value gives a copy of
// its binaryLength bytes, followed by one NUL that is not part of the value.
char* BinarySearchVeltraJsonMap(const JsonMap* map, int low, int high, const char* key);
// rawValue with the wrapping its companion flags describe undone (encrypted, "*" or
// "==VeltraSlash==" for backslashes, base64); the first true flag alone applies.
char* decodeJsonMapValue(const JsonMap* map, const char* key, const char* rawValue);
// The decoded value of key, or nullptr when the key is absent.
char* getJsonMapValue(const JsonMap* map, const char* key);
bool getJsonMapBool(const JsonMap* map, const char* key);
// 1 for "true", 0 for "false", else the leading decimal integer (0 without digits).
int getJsonMapInt(const JsonMap* map, const char* key);
// Stores a copy of value (or none) under key. False when nothing was stored: a missing
// map or key, or a new key when all 128 slots are taken (refused with a warning).
bool setJsonMapValue(JsonMap* map, const char* key, const char* value);
bool setJsonMapResult(JsonMap* map, int number);
// {"key": "<base64 of value>", ...} in table order; entries without a value text are left
// out; "{}" when nothing is written.
char* jsonMapToString(const JsonMap* map);
// Writes the record to the log when logging is on, secrets shown as asterisks.
void displayJsonMap(const JsonMap* map);
void freeJsonMap(JsonMap* map);
// The value of one member of raw JSON text, found without building a record (\" becomes
// "); nullptr when absent or empty. Serialised internally: one call at a time runs.
char* getJsonTextValue(const char* inputJSONObj, const char* key);

// A zero-filled record for callers that fill one with setJsonMapValue.
JsonMap* newJsonMap();

// The 16-byte initialisation vector of encrypted request values (see JsonParameterCipher.cpp).
extern const unsigned char kJsonParameterIv[16];

namespace kora {
struct FreeJsonMap {
    void operator()(JsonMap* map) const noexcept { freeJsonMap(map); }
};
using JsonMapPtr = std::unique_ptr<JsonMap, FreeJsonMap>;
} // namespace kora
