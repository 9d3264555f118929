// Encrypted request values (companion flag "_VeltraEncryptFlag"): hexadecimal text of an
// AES-256-CBC ciphertext under the request's shared secret and a fixed IV.
#include <climits>
#include <cstring>
#include <vector>

#include "VeltraUtil/AES.h"
#include "VeltraUtil/Log.h"
#include "Json/JsonMapInternal.h"

// The IV of every encrypted request value, the same in every build. A page that sends an
// encrypted value must use exactly these bytes, the ASCII text "KV-Param-IV-0001",
// hex 4b562d506172616d2d49562d30303031, with the first 32 bytes of the text it sends as
// "Veltra_share_secret" as the AES-256 key. The plaintext it encrypts is the value
// followed by one zero byte (optionally preceded by "VeltraAESCBC"), PKCS#7-padded.
const unsigned char kJsonParameterIv[16] = {'K', 'V', '-', 'P', 'a', 'r', 'a', 'm',
                                            '-', 'I', 'V', '-', '0', '0', '0', '1'};

namespace kora::json {
namespace {

// Any character that is not a hexadecimal digit counts as 0.
unsigned char nibble(char c) noexcept {
    if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned char>(c - 'A' + 10);
    return 0;
}

// Byte i from characters 2i and 2i+1; a trailing odd character is ignored.
std::vector<unsigned char> decodeHex(std::string_view text) {
    std::vector<unsigned char> bytes(text.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(nibble(text[2 * i]) << 4 | nibble(text[2 * i + 1]));
    return bytes;
}

char* keepRaw(std::string_view raw) noexcept {
    char* copy = copyText(raw);
    if (copy == nullptr) KV_LOG_ALLOCATION_FAILURE();
    return copy;
}

} // namespace

char* decryptParameterValue(const JsonMap& map, std::string_view raw) noexcept {
    displayJsonMap(&map);
    logNormal("find key: ", kJsonSharedSecretKey);
    const SecretText secret(BinarySearchVeltraJsonMap(&map, 0, usedEntries(map) - 1, kJsonSharedSecretKey));
    if (!secret) {
        KV_LOG_ALLOCATION_FAILURE();
        return keepRaw(raw);
    }
    // The key is the first 32 bytes of the secret's text; a shorter secret cannot key
    // AES-256 and is refused rather than read past its end.
    const std::size_t secretLength = std::strlen(secret.get());
    if (secretLength < static_cast<std::size_t>(kAesKeyLength)) {
        logWarning("Shared secret shorter than 32 bytes: ", static_cast<int>(secretLength));
        KV_LOG_ALLOCATION_FAILURE();
        return keepRaw(raw);
    }
    try {
        const std::vector<unsigned char> cipherText = decodeHex(raw);
        // An empty ciphertext still goes to the cipher, which reports it as such.
        static constexpr unsigned char kNoBytes[1] = {0};
        char* plainText =
            cipherText.size() > static_cast<std::size_t>(INT_MAX)
                ? nullptr
                : decryptVeltraAESCBC(cipherText.empty() ? kNoBytes : cipherText.data(),
                                      static_cast<int>(cipherText.size()),
                                      reinterpret_cast<const unsigned char*>(secret.get()), kJsonParameterIv);
        if (plainText == nullptr) {
            KV_LOG_ALLOCATION_FAILURE();
            return keepRaw(raw);
        }
        return plainText;
    } catch (...) {
        KV_LOG_ALLOCATION_FAILURE();
        return keepRaw(raw);
    }
}

} // namespace kora::json
