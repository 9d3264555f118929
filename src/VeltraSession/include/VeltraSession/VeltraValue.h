#pragma once
// The value store: 16 short texts a page leaves under a channel name for pages of the
// domains it names, sealed in memory with the parameter cipher under a key drawn at
// start, with an optional sliding time-out. Process-wide and unguarded: the service
// processes one request at a time.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kora::session {

constexpr int kValueSlots = 16;

struct ValueSlot {
    std::optional<std::string> channel; // none = free slot
    std::string domainList;
    std::int32_t timeoutMinutes = 0;    // 0 = no time-out
    std::int64_t expiry = 0;            // seconds since 1970-01-01 UTC; 0 = none
    std::vector<unsigned char> sealed;
};

class ValueStore {
public:
    using Clock = std::int64_t (*)();

    // Draws the store's key and vector and clears every slot.
    void prepare();
    // 0, 61005 (a missing input or a negative time-out), 61019 (full), or 61908 when the
    // channel holds a value whose domain list does not admit the origin: only a page that
    // may read a value may replace it.
    int set(const char* channel, const char* domainList, int timeoutMinutes, const char* value, const char* origin);
    // The value, an empty text for every refusal, or none when it cannot be unsealed.
    std::optional<std::string> get(const char* channel, const char* origin);
    void clear(int index);

    const ValueSlot& slot(int index) const { return slots_.at(static_cast<std::size_t>(index)); }
    // Tests replace the wall clock.
    void setClock(Clock clock) noexcept { clock_ = clock; }

private:
    std::optional<int> findChannel(const char* channel) const;
    static bool admits(const ValueSlot& slot, const char* origin);

    std::array<ValueSlot, kValueSlots> slots_{};
    Clock clock_ = nullptr;
    std::int64_t now() const;
};

// The service's one store.
ValueStore& valueStore();

} // namespace kora::session
