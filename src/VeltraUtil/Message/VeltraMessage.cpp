// The signed message itself: its time value, hash, wire text, parsing and check.
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_set>
#include <utility>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "MessageSecret.h"
#include "VeltraUtil/HeapText.h"
#include "VeltraUtil/JsonMap.h"
#include "VeltraUtil/Log.h"
#include "VeltraUtil/Message.h"
#include "VeltraUtil/OpenSslOwners.h"

namespace {

constexpr const char* kMonitorName = "KoraVeltraMonitor.exe";
// A message older than this many seconds (or from the future) is a replay.
constexpr std::uint64_t kFreshSeconds = 2;
// The time value text keeps this many characters when read from a message.
constexpr std::size_t kTimeTextLimit = 19;

// Characters 0-2, 3-6, 7-10 and 11-15 of the text (missing characters give empty parts).
void cutTimeText(std::string_view text, VeltraMessage& message) {
    auto piece = [&](std::size_t start, std::size_t length) {
        return start < text.size() ? std::string(text.substr(start, length)) : std::string();
    };
    message.time1 = piece(0, 3);
    message.time2 = piece(3, 4);
    message.time3 = piece(7, 4);
    message.time4 = piece(11, 5);
}

std::string joinedTime(const VeltraMessage& message) {
    return message.time1 + message.time2 + message.time3 + message.time4;
}

// The joined parts right-aligned in 16 characters and read back as four hexadecimal
// pieces of 12, 16, 16 and 20 bits.
std::uint64_t timeValueOf(const VeltraMessage& message) {
    std::string text = joinedTime(message).substr(0, 16);
    text.insert(0, 16 - text.size(), ' ');
    auto pieceValue = [&](std::size_t start, std::size_t length) {
        std::uint64_t value = 0;
        for (char c : std::string_view(text).substr(start, length)) {
            if (c == ' ') continue;
            int digit = -1;
            if (c >= '0' && c <= '9') digit = c - '0';
            else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            if (digit < 0) break;
            value = value * 16 + static_cast<std::uint64_t>(digit);
        }
        return value;
    };
    return (pieceValue(0, 3) << 52) | (pieceValue(3, 4) << 36) | (pieceValue(7, 4) << 20) | pieceValue(11, 5);
}

std::string hexText(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%" PRIx64, value);
    return text;
}

// The genuine messages accepted while they are fresh, by hash: a captured datagram sent
// again within its freshness window is refused. Entries go in the order they came once
// their message is too old to pass the freshness check, so the table holds a few
// seconds of messages; a flood of genuine messages (only the user's own programs can
// make them) pushes the oldest out beyond a fixed number.
class AcceptedMessages {
public:
    // False when the hash was accepted before.
    bool admit(const std::string& hash, std::uint64_t sent, std::uint64_t now) {
        std::lock_guard guard(mutex_);
        while (!order_.empty() && (now > order_.front().second + kFreshSeconds || order_.size() >= kMaxAccepted)) {
            hashes_.erase(order_.front().first);
            order_.pop_front();
        }
        if (!hashes_.insert(hash).second) {
            logWarning("VeltraMessage verify fail: ", "Replayed message");
            return false;
        }
        order_.emplace_back(hash, sent);
        return true;
    }

private:
    static constexpr std::size_t kMaxAccepted = 4096;
    std::mutex mutex_;
    std::deque<std::pair<std::string, std::uint64_t>> order_; // hash and time value, oldest first
    std::unordered_set<std::string> hashes_;
};

AcceptedMessages& acceptedMessages() {
    static AcceptedMessages accepted;
    return accepted;
}

std::string memberOf(const char* jsonText, const char* key) {
    kora::HeapText value(getJsonTextValue(jsonText, key));
    return value ? std::string(value.get()) : std::string();
}

} // namespace

std::uint64_t getVeltraTimeValue() { return static_cast<std::uint64_t>(std::time(nullptr)); }

std::string hashVeltraMessageWith(const VeltraMessage& message, std::span<const std::uint8_t> secret) {
    const std::unique_ptr<EVP_MD_CTX, kora::Free<EVP_MD_CTX_free>> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha512(), nullptr) != 1) return {};
    auto add = [&](std::string_view part) { EVP_DigestUpdate(context.get(), part.data(), part.size()); };
    add(message.from);
    add(message.to);
    add(message.time1);
    add(message.time2);
    add(message.time3);
    add(message.time4);
    EVP_DigestUpdate(context.get(), secret.data(), secret.size());
    add(message.instruction);
    add(message.message);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return {};
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += kDigits[digest[i] >> 4];
        text += kDigits[digest[i] & 0x0F];
    }
    return text;
}

std::string hashVeltraMessage(const VeltraMessage& message) {
    const kora::SecretBytes secret = kora::message::userMessageSecret();
    if (secret.empty()) return {};
    return hashVeltraMessageWith(message, secret);
}

VeltraMessage makeVeltraMessage(const char* to, const char* instruction, std::uint64_t timeValue) {
    VeltraMessage message;
    message.from = kMonitorName;
    message.to = to != nullptr ? to : "";
    message.instruction = instruction != nullptr ? instruction : "";
    cutTimeText(hexText(timeValue), message);
    message.hash = hashVeltraMessage(message);
    return message;
}

std::string formatVeltraMessage(const VeltraMessage& m) {
    return "{\"From\":\"" + m.from + "\", \"To\":\"" + m.to + "\", \"Instruction\":\"" + m.instruction +
           "\", \"Message\":\"" + m.message + "\", \"TimeValue\":\"" + joinedTime(m) + "\", \"HashValue\":\"" +
           m.hash + "\"}";
}

VeltraMessage parseVeltraMessage(const char* jsonText) {
    VeltraMessage message;
    if (jsonText == nullptr) {
        KV_LOG_NULL_PARAMETER("jsonText");
        return message;
    }
    message.from = memberOf(jsonText, "From");
    message.to = memberOf(jsonText, "To");
    message.instruction = memberOf(jsonText, "Instruction");
    message.message = memberOf(jsonText, "Message");
    const std::string time = memberOf(jsonText, "TimeValue");
    cutTimeText(std::string_view(time).substr(0, kTimeTextLimit), message);
    message.hash = memberOf(jsonText, "HashValue");
    return message;
}

bool verifyVeltraMessage(const VeltraMessage& message) {
    const std::uint64_t sent = timeValueOf(message);
    const std::uint64_t now = getVeltraTimeValue();
    if (now - sent > kFreshSeconds) { // unsigned: a message from the future fails too
        logWarning("VeltraMessage now time value: ", hexText(now).c_str());
        logWarning("VeltraMessage message time value: ", hexText(sent).c_str());
        logWarning("VeltraMessage verify fail: ", "Replay attack");
        return false;
    }
    const std::string expected = hashVeltraMessage(message);
    const bool genuine = !expected.empty() && expected.size() == message.hash.size() &&
                         CRYPTO_memcmp(expected.data(), message.hash.data(), expected.size()) == 0;
    if (!genuine) {
        logWarning("VeltraMessage verify state: ", "Fail");
        return false;
    }
    if (!acceptedMessages().admit(message.hash, sent, now)) return false;
    logNormal("VeltraMessage verify state: ", "Success");
    return true;
}
