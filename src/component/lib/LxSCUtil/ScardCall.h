#pragma once
// Inside the PC/SC utility only: pcsc-lite's types (LONG and DWORD are 64 bits wide on
// x86_64), the owners of its handles, and the one checked-call helper that logs a
// failing call and turns its result into the utility's code.
#include <winscard.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kora::scard {

// The PC/SC calls whose failures the utility reports, each with its own code.
enum class ScardCall { EstablishContext, ListReaders, GetStatusChange, Connect, Status, Transmit };

const char* scardCallName(ScardCall call) noexcept;

// The utility's code for a failed call (never 0 for a failure; 0 for SCARD_S_SUCCESS).
int scardCode(ScardCall call, LONG result) noexcept;

// The 32-bit value Windows callers know (SCARD_E_* are negative there).
int scardValue(LONG result) noexcept;

// Logs "<call> fail: %X" (with the detail, e.g. the reader name, when given) at the
// caller's source line and returns scardCode(call, result); 0 for success, without a line.
int checkScard(ScardCall call, LONG result, const char* file, int line, const char* function,
               const char* detail = nullptr) noexcept;

// One PC/SC context (user scope); released on destruction.
class Context {
  public:
    Context() = default;
    ~Context();
    Context(Context&& other) noexcept;
    Context& operator=(Context&& other) noexcept;
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // SCardEstablishContext's result; the context is usable only after SCARD_S_SUCCESS.
    [[nodiscard]] LONG establish() noexcept;
    [[nodiscard]] bool valid() const noexcept { return valid_; }
    [[nodiscard]] SCARDCONTEXT get() const noexcept { return handle_; }
    void release() noexcept;

  private:
    SCARDCONTEXT handle_ = 0;
    bool valid_ = false;
};

// One connection to a card; disconnected (leaving the card as it is) on destruction.
class CardHandle {
  public:
    CardHandle() = default;
    ~CardHandle();
    CardHandle(CardHandle&& other) noexcept;
    CardHandle& operator=(CardHandle&& other) noexcept;
    CardHandle(const CardHandle&) = delete;
    CardHandle& operator=(const CardHandle&) = delete;

    // SCardConnect's result; on success the handle and the active protocol are kept.
    [[nodiscard]] LONG connect(const Context& context, const char* reader, DWORD shareMode) noexcept;
    [[nodiscard]] bool valid() const noexcept { return valid_; }
    [[nodiscard]] SCARDHANDLE get() const noexcept { return handle_; }
    [[nodiscard]] DWORD protocol() const noexcept { return protocol_; }
    void disconnect() noexcept;

  private:
    SCARDHANDLE handle_ = 0;
    DWORD protocol_ = 0;
    bool valid_ = false;
};

// The readers of the groups (all when null) as pcscd lists them: SCARD_S_SUCCESS with the
// names (none when pcscd has no reader), else the failing call's result, unlogged. A
// reader plugged in between asking for the size and for the list is met by asking again.
LONG listReaderNames(const Context& context, const char* groups, std::vector<std::string>& names);

} // namespace kora::scard

#define KV_CHECK_SCARD(call, result, ...)                                                                    \
    ::kora::scard::checkScard(call, result, ::kora::log::baseName(__FILE__), __LINE__,                       \
                              __func__ __VA_OPT__(, ) __VA_ARGS__)
