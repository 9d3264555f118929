#pragma once
// Waiting for a reader's state to change: a card put in or pulled out, the reader
// unplugged. Used by the reader monitors of the re-plug procedure.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kora::scard {

// Reader state bits (the low 16 bits of ReaderState::bits).
constexpr std::uint32_t kStateIgnore = 0x0001;
constexpr std::uint32_t kStateChanged = 0x0002;
constexpr std::uint32_t kStateUnknown = 0x0004;
constexpr std::uint32_t kStateUnavailable = 0x0008;
constexpr std::uint32_t kStateEmpty = 0x0010;
constexpr std::uint32_t kStatePresent = 0x0020;
constexpr std::uint32_t kStateAtrMatch = 0x0040;
constexpr std::uint32_t kStateExclusive = 0x0080;
constexpr std::uint32_t kStateInUse = 0x0100;
constexpr std::uint32_t kStateMute = 0x0200;
constexpr std::uint32_t kStateUnpowered = 0x0400;

struct ReaderState {
    // The state bits above, and in the high 16 bits the reader's event count, so that a
    // card pulled out and put back between two looks still counts as a change.
    std::uint32_t bits = 0;

    [[nodiscard]] bool present() const noexcept { return (bits & kStatePresent) != 0; }
    [[nodiscard]] bool empty() const noexcept { return (bits & kStateEmpty) != 0; }
    [[nodiscard]] bool unavailable() const noexcept { return (bits & kStateUnavailable) != 0; }
};

// The names of the set state bits ("SCARD_STATE_PRESENT SCARD_STATE_INUSE"), for logs.
[[nodiscard]] std::string stateBitNames(std::uint32_t bits);

enum class WaitResult { changed, timedOut, cancelled, failed };

// One PC/SC context for waiting. One thread waits; any thread may cancel the wait.
class ReaderWaiter {
  public:
    ReaderWaiter();
    ~ReaderWaiter();
    ReaderWaiter(const ReaderWaiter&) = delete;
    ReaderWaiter& operator=(const ReaderWaiter&) = delete;

    // 0, or 10 when no PC/SC context can be had (logged).
    [[nodiscard]] int open() noexcept;

    // The reader's state now: 0, or 12 when it cannot be read (unknown reader, no service).
    [[nodiscard]] int readState(const std::string& reader, ReaderState& state) noexcept;

    // Waits until the reader's state differs from `state` (as last read), at most
    // `timeout` (none: for ever); on a change `state` becomes the new one.
    [[nodiscard]] WaitResult waitForChange(const std::string& reader, ReaderState& state,
                                           std::optional<std::chrono::milliseconds> timeout) noexcept;

    // Waits until a card is in the reader (`present`) or none is, at most `timeout`
    // in all. `changed` once it is so (at once when it already is).
    [[nodiscard]] WaitResult waitForCard(const std::string& reader, bool present,
                                         std::chrono::milliseconds timeout) noexcept;

    // Ends a wait in progress on another thread (it returns `cancelled`).
    void cancel() noexcept;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace kora::scard
