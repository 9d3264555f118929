#pragma once
// The child process that runs one driver (KoraVeltraDriverHost) and the channel to it.
// Its owner, the driver's P11Module, makes every call under the module's mutex; only
// abort() comes from other threads. A call past its time limit, or a child that dies,
// ends the child: the call fails with CKR_DEVICE_ERROR (CKR_FUNCTION_CANCELED after
// abort()), one line names the driver and the call, and the next call starts a new
// child. Every start bumps the generation, which tags the session and object handles the
// layer sees, so that a handle of an ended child never reaches its successor.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "LxP11/DriverWire.h"
#include "platform/SocketChild.h"

namespace kora::p11 {

class DriverChild {
  public:
    explicit DriverChild(std::string driverPath) : path_(std::move(driverPath)) {}
    // The child is told to finish (end of file on its channel) and ended after a grace.
    ~DriverChild();
    DriverChild(const DriverChild&) = delete;
    DriverChild& operator=(const DriverChild&) = delete;

    // Starts the child when none runs (and initialises the driver in it when asked).
    // CKR_OK; CKR_DEVICE_ERROR when the child does not start or answer; the status of a
    // driver that does not load is in hostStatus().
    [[nodiscard]] CK_RV ensureStarted(bool initialize) noexcept;

    // Notices a child that ended while it had nothing to do (its end of the channel
    // closed): it is reaped and logged, and the next call starts a new one. Called before
    // a call's handles are looked at, so that they count as the ended child's.
    void noticeIdleEnd() noexcept;
    // The request being built for the next call() (emptied by begin()).
    wire::Writer& begin(wire::Op op) noexcept;
    // Sends the request and waits for the answer within the call's limit (`unlimited`:
    // no limit). CKR_OK and the answer's fields in `answer`, whose first one is the
    // driver's return value; else the channel's failure. `name` is the Cryptoki call.
    [[nodiscard]] CK_RV call(const char* name, wire::Reader* answer, bool unlimited = false) noexcept;
    // Wipes the request and answer of the call just made (PINs, decrypted data).
    void finishCall() noexcept;
    // Ends the child now from any thread; the call waiting on it fails with
    // CKR_FUNCTION_CANCELED.
    void abort() noexcept;

    [[nodiscard]] bool running() const noexcept { return child_.running(); }
    [[nodiscard]] std::uint64_t generation() const noexcept { return generation_; }
    [[nodiscard]] wire::HostStatus hostStatus() const noexcept { return status_; }
    [[nodiscard]] bool hasRequiredExports() const noexcept { return requiredExports_; }
    // "<call>: <what happened>" of the last child that failed, for the health check.
    [[nodiscard]] const std::string& lastFailure() const noexcept { return lastFailure_; }

    // Handles as the layer sees them: the driver's own, tagged with the generation.
    [[nodiscard]] bool tag(CK_ULONG raw, CK_ULONG* tagged) const noexcept;
    [[nodiscard]] bool untag(CK_ULONG tagged, CK_ULONG* raw) const noexcept;

  private:
    enum class Wait { done, timedOut, closed };
    CK_RV exchange(const char* name, int limitMs, const wire::Writer* request, wire::Reader* answer) noexcept;
    Wait sendAll(const std::uint8_t* data, std::size_t length, long long deadline) noexcept;
    Wait receive(std::uint8_t* data, std::size_t length, long long deadline) noexcept;
    // Ends the child after a failed exchange; the return value for the call.
    CK_RV failed(const char* name, Wait how, long long started) noexcept;
    void endChild() noexcept;

    const std::string path_;
    // Guards child_ between the owner and abort().
    std::mutex childMutex_;
    platform::SocketChild child_;
    std::atomic<bool> aborted_{false};
    std::uint64_t generation_ = 0;
    wire::HostStatus status_ = wire::HostStatus::loaded;
    bool requiredExports_ = false;
    bool initializedHere_ = false;
    wire::Op op_ = wire::Op::hello;
    wire::Writer request_;
    std::vector<std::uint8_t> answer_;
    std::size_t answerLength_ = 0;
    std::string lastFailure_;
};

} // namespace kora::p11
