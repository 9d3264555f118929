#pragma once
// The channel between the card layer and the driver host program (KoraVeltraDriverHost):
// one request, one answer, strictly in turn, over a stream socket. A frame is a 32-bit
// length and its body. A request body starts with its operation, an answer body with the
// driver's return value; the fields follow in the order each operation lists below. Only
// the Cryptoki calls the card layer makes cross, with exactly the arguments it passes.
//
// Every frame and every field is bounded; a reader that meets a length beyond its frame
// stops (good() turns false) and the frame is refused as a whole. Both sides wipe their
// frames after use: PINs and decrypted data travel in them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <p11-kit/pkcs11.h>
#include <string.h>

namespace kora::p11::wire {

// The host's end of the socket pair in the host program.
constexpr int kChannelFd = 3;
// No frame is longer (the largest is a cipher update's data).
constexpr std::uint32_t kMaxFrame = 16u << 20;
// Attributes in one template, slots or objects in one listing.
constexpr std::uint64_t kMaxItems = 4096;

enum class Op : std::uint32_t {
    // Sent by the host once, unsolicited, after loading the driver: status (HostStatus),
    // whether the driver has the exports a driver must have besides C_GetFunctionList.
    hello = 1,
    initialize,        // -> rv
    finalize,          // -> rv
    getSlotList,       // tokenPresent, hasList, count -> rv, count, [slots]
    getSlotInfo,       // slot -> rv, bytes(CK_SLOT_INFO)
    getTokenInfo,      // slot -> rv, bytes(CK_TOKEN_INFO)
    openSession,       // slot, flags -> rv, session
    closeSession,      // session -> rv
    getSessionInfo,    // session -> rv, bytes(CK_SESSION_INFO)
    login,             // session, user, optBytes(pin) -> rv
    logout,            // session -> rv
    setPin,            // session, optBytes(old), optBytes(new) -> rv
    findObjectsInit,   // session, template -> rv
    findObjects,       // session, max -> rv, count, [objects]
    findObjectsFinal,  // session -> rv
    getAttributeValue, // session, object, count, [type, hasValue, length] -> rv, count, [length, optBytes]
    signInit,          // session, mechanism, key -> rv
    verifyRecoverInit, // (as signInit)
    encryptInit,       // (as signInit)
    decryptInit,       // (as signInit)
    sign,              // session, optBytes(input), hasOutput, capacity -> rv, length, optBytes(output)
    verifyRecover,     // (as sign)
    encrypt,           // (as sign)
    decrypt,           // (as sign)
    encryptUpdate,     // (as sign)
    decryptUpdate,     // (as sign)
    encryptFinal,      // session, hasOutput, capacity -> rv, length, optBytes(output)
    decryptFinal,      // (as encryptFinal)
    deriveKey,         // session, mechanism, base key, template -> rv, key
    destroyObject,     // session, object -> rv
    last = destroyObject,
};

// noFunctionList: no C_GetFunctionList; badFunctionList: it fails or gives no C_Initialize or
// C_Finalize.
enum class HostStatus : std::uint64_t {
    loaded = 0,
    notLoadable = 1,
    noFunctionList = 2,
    badFunctionList = 3
};

// How a mechanism's parameter travels: as its bytes (IVs, parameter structures without
// pointers) or, for ECDH1, field by field.
enum class ParameterKind : std::uint64_t { none = 0, bytes = 1, ecdh1 = 2 };

inline void wipe(void* data, std::size_t length) noexcept {
    if (data != nullptr && length > 0) explicit_bzero(data, length);
}

// A frame under construction: the length comes first and is filled in by finish().
class Writer {
  public:
    Writer() {
        bytes_.reserve(256);
        bytes_.resize(4);
    }
    ~Writer() { wipe(bytes_.data(), bytes_.size()); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void reset() {
        wipe(bytes_.data(), bytes_.size());
        bytes_.resize(4);
    }
    void u64(std::uint64_t value) { append(&value, sizeof value); }
    void bytes(const void* data, std::uint64_t length) {
        u64(length);
        append(data, length);
    }
    // Tells "no buffer" from an empty one.
    void optBytes(const void* data, std::uint64_t length) {
        u64(data != nullptr ? 1 : 0);
        if (data != nullptr) bytes(data, length);
    }
    // False when the frame is too long to send.
    [[nodiscard]] bool finish() noexcept {
        if (bytes_.size() - 4 > kMaxFrame) return false;
        const auto length = static_cast<std::uint32_t>(bytes_.size() - 4);
        std::memcpy(bytes_.data(), &length, sizeof length);
        return true;
    }
    [[nodiscard]] const std::uint8_t* data() const noexcept { return bytes_.data(); }
    [[nodiscard]] std::size_t size() const noexcept { return bytes_.size(); }

  private:
    void append(const void* data, std::size_t length) {
        if (length == 0) return;
        const std::size_t at = bytes_.size();
        if (at + length > bytes_.capacity()) {
            // Grown by hand so that the old storage is wiped before it is let go.
            std::vector<std::uint8_t> larger;
            larger.reserve(std::max(at + length, 2 * bytes_.capacity()));
            larger.assign(bytes_.begin(), bytes_.end());
            wipe(bytes_.data(), bytes_.size());
            bytes_.swap(larger);
        }
        bytes_.resize(at + length);
        std::memcpy(bytes_.data() + at, data, length);
    }

    std::vector<std::uint8_t> bytes_;
};

// Reads the fields of one frame's body; the first field out of bounds makes it bad for good.
class Reader {
  public:
    Reader(const std::uint8_t* data, std::size_t length) noexcept : at_(data), left_(length) {}

    [[nodiscard]] bool good() const noexcept { return good_; }
    [[nodiscard]] bool atEnd() const noexcept { return good_ && left_ == 0; }
    void fail() noexcept { good_ = false; }

    std::uint64_t u64() noexcept {
        std::uint64_t value = 0;
        if (!take(&value, sizeof value)) return 0;
        return value;
    }
    // A field's bytes, pointing into the frame; nullptr with length 0 when bad.
    const std::uint8_t* bytes(std::uint64_t& length, std::uint64_t max = kMaxFrame) noexcept {
        length = u64();
        if (!good_ || length > left_ || length > max) {
            good_ = false;
            length = 0;
            return nullptr;
        }
        const std::uint8_t* start = at_;
        at_ += length;
        left_ -= length;
        return start;
    }
    // nullptr for "no buffer"; an empty buffer points somewhere valid.
    const std::uint8_t* optBytes(std::uint64_t& length, std::uint64_t max = kMaxFrame) noexcept {
        length = 0;
        if (u64() == 0) return nullptr;
        const std::uint8_t* data = bytes(length, max);
        return data != nullptr ? data : nullptr;
    }
    // A fixed structure, copied out; false when the field has another length.
    template <typename T> bool structure(T* out) noexcept {
        std::uint64_t length = 0;
        const std::uint8_t* data = bytes(length, sizeof(T));
        if (!good_ || length != sizeof(T)) {
            good_ = false;
            return false;
        }
        std::memcpy(out, data, sizeof(T));
        return true;
    }

  private:
    bool take(void* out, std::size_t length) noexcept {
        if (!good_ || left_ < length) {
            good_ = false;
            return false;
        }
        std::memcpy(out, at_, length);
        at_ += length;
        left_ -= length;
        return true;
    }

    const std::uint8_t* at_;
    std::size_t left_;
    bool good_ = true;
};

} // namespace kora::p11::wire
