// The driver's child process: started on demand, spoken to one request at a time, ended
// when a call outlives its limit, when it dies, or on abort().
#include "DriverChild.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include "DriverCallLimits.h"
#include "LxP11/DriverHost.h"
#include "component/ComponentLog.h"

namespace kora::p11 {
namespace {

// A tagged handle carries the generation's low 16 bits from bit 48 up. The driver's own handle
// must fit in the 48 bits below, kRawMask.
constexpr int kTagShift = 48;
constexpr CK_ULONG kRawMask = (CK_ULONG{1} << kTagShift) - 1;
// What a child that is told to finish gets before it is ended.
constexpr int kFinishGraceMs = 1000;

// steady_clock keeps deadlines unaffected by changes to the wall clock.
long long nowMs() noexcept {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Milliseconds left for poll: -1 without a deadline, 0 once it passed.
int remaining(long long deadline) noexcept {
    // -1 makes poll wait without end.
    if (deadline < 0) return -1;
    const long long left = deadline - nowMs();
    return left <= 0 ? 0 : static_cast<int>(left);
}

} // namespace

// Taking the mutex keeps abort() from interrupting a child while it is being finished. The answer
// buffer is wiped because it may hold PINs or decrypted data.
DriverChild::~DriverChild() {
    std::lock_guard lock(childMutex_);
    if (child_.running()) child_.finish(kFinishGraceMs);
    wire::wipe(answer_.data(), answer_.size());
}

// CK_INVALID_HANDLE passes through unchanged, and a raw handle with any bit at 48 or above is
// refused. For example, raw 0x2A in generation 3 becomes 0x0003'0000'0000'002A.
bool DriverChild::tag(CK_ULONG raw, CK_ULONG* tagged) const noexcept {
    if (raw == CK_INVALID_HANDLE) {
        *tagged = raw;
        return true;
    }
    if ((raw & ~kRawMask) != 0) return false;
    *tagged = raw | ((generation_ & 0xFFFF) << kTagShift);
    return true;
}

bool DriverChild::untag(CK_ULONG tagged, CK_ULONG* raw) const noexcept {
    if (tagged == CK_INVALID_HANDLE) {
        *raw = tagged;
        return true;
    }
    // Nothing is accepted while no child runs, and a handle tagged under another generation is
    // refused, so an ended child's handles fail here.
    if (!child_.running() || (tagged >> kTagShift) != (generation_ & 0xFFFF)) return false;
    *raw = tagged & kRawMask;
    return true;
}

void DriverChild::noticeIdleEnd() noexcept {
    if (!child_.running()) return;
    // A zero timeout makes this only a check; it never waits.
    pollfd p{child_.fd(), POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return;
    // Nothing is asked: whatever is readable is the end of the channel (or bytes that
    // belong to no call).
    int status = -1;
    {
        std::lock_guard lock(childMutex_);
        status = child_.end();
    }
    if (status != -1 && WIFSIGNALED(status))
        LX_LOG_ERROR("Driver '%s' ended (signal %d) while idle", path_.c_str(), WTERMSIG(status));
    else
        LX_LOG_ERROR("Driver '%s' ended (exit %d) while idle", path_.c_str(),
                     status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

// Empties the shared request_ and writes the op as its first field. call() later sends request_
// and uses op_ to pick the time limit.
wire::Writer& DriverChild::begin(wire::Op op) noexcept {
    op_ = op;
    request_.reset();
    request_.u64(static_cast<std::uint64_t>(op));
    return request_;
}

void DriverChild::endChild() noexcept {
    std::lock_guard lock(childMutex_);
    child_.end();
}

CK_RV DriverChild::ensureStarted(bool initialize) noexcept {
    if (child_.running()) return CKR_OK;
    const std::string program = driverHostProgram();
    {
        std::lock_guard lock(childMutex_);
        if (program.empty() || !child_.start({program, path_}, wire::kChannelFd)) {
            LX_LOG_ERROR("Driver '%s': the driver host '%s' cannot be started", path_.c_str(),
                         program.c_str());
            lastFailure_ = "start: the driver host cannot be started";
            return CKR_DEVICE_ERROR;
        }
    }
    // Every start changes the tag, so the previous child's handles fail untag. Low bits of 0 are
    // skipped: 0xFFFF goes to 0x10000 and then 0x10001, so the tag is never 0.
    if ((++generation_ & 0xFFFF) == 0) ++generation_;
    // The hello is read without anything being sent first.
    wire::Reader hello(nullptr, 0);
    if (const CK_RV rv = exchange("loading", driverCallLimitMs(DriverCall::start), nullptr, &hello);
        rv != CKR_OK)
        return rv;
    // The hello holds the host status, then the exports flag. Any further field marks the answer
    // as unreadable and counts as notLoadable.
    status_ = static_cast<wire::HostStatus>(hello.u64());
    requiredExports_ = hello.u64() != 0;
    if (!hello.atEnd()) status_ = wire::HostStatus::notLoadable;
    // A driver that did not load is not kept running, though its status stays readable through
    // hostStatus().
    if (status_ != wire::HostStatus::loaded) {
        endChild();
        return CKR_DEVICE_ERROR;
    }
    if (!initialize) return CKR_OK;
    // A local request is used so that request_, which may hold the pending call, is left as it is.
    wire::Writer request;
    request.u64(static_cast<std::uint64_t>(wire::Op::initialize));
    wire::Reader answer(nullptr, 0);
    if (const CK_RV rv = exchange("C_Initialize", driverCallLimitMs(DriverCall::start), &request, &answer);
        rv != CKR_OK)
        return rv;
    const CK_RV rv = answer.u64();
    // A driver that reports itself already initialised counts as success.
    return rv == CKR_CRYPTOKI_ALREADY_INITIALIZED ? CKR_OK : rv;
}

CK_RV DriverChild::call(const char* name, wire::Reader* answer, bool unlimited) noexcept {
    // Ended by abort() before the call reached it: the call is the one cancelled.
    if (!child_.running() && aborted_.exchange(false)) return CKR_FUNCTION_CANCELED;
    if (!child_.running()) {
        // Finalising with no child answers a single zero field, which is CKR_OK as the driver's
        // return value, rather than starting a child only to finalise it.
        if (op_ == wire::Op::finalize) {
            // Nothing runs that could be finalised.
            wire::wipe(answer_.data(), answer_.size());
            answer_.assign(sizeof(std::uint64_t), 0);
            *answer = wire::Reader(answer_.data(), answer_.size());
            return CKR_OK;
        }
        // A new child is initialised first unless the pending call is C_Initialize itself, which
        // is then sent as the request.
        if (const CK_RV rv = ensureStarted(op_ != wire::Op::initialize); rv != CKR_OK) return rv;
    }
    const int limit = unlimited ? kNoLimit : driverCallLimitMs(driverCallOf(op_));
    return exchange(name, limit, &request_, answer);
}

// aborted_ is set only while a child runs. The exchange that fails as a result returns
// CKR_FUNCTION_CANCELED from failed().
void DriverChild::abort() noexcept {
    std::lock_guard lock(childMutex_);
    if (!child_.running()) return;
    aborted_ = true;
    child_.interrupt();
}

DriverChild::Wait DriverChild::sendAll(const std::uint8_t* data, std::size_t length,
                                       long long deadline) noexcept {
    const int fd = child_.fd();
    while (length > 0) {
        // MSG_NOSIGNAL keeps a closed channel from raising SIGPIPE here, and MSG_DONTWAIT leaves
        // the waiting, and so the deadline, to poll.
        const ssize_t sent = send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            data += sent;
            length -= static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        // EAGAIN, or a send of zero bytes, falls through to poll for writability; any other error
        // means the channel is closed.
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Wait::closed;
        pollfd p{fd, POLLOUT, 0};
        const int left = remaining(deadline);
        if (left == 0) return Wait::timedOut;
        const int ready = poll(&p, 1, left);
        if (ready == 0) return Wait::timedOut;
        if (ready < 0 && errno != EINTR) return Wait::closed;
    }
    return Wait::done;
}

DriverChild::Wait DriverChild::receive(std::uint8_t* data, std::size_t length, long long deadline) noexcept {
    const int fd = child_.fd();
    while (length > 0) {
        pollfd p{fd, POLLIN, 0};
        // Without a deadline this waits until data or an error arrives.
        const int ready = poll(&p, 1, remaining(deadline));
        if (ready == 0) return Wait::timedOut;
        if (ready < 0) {
            if (errno == EINTR) continue;
            return Wait::closed;
        }
        const ssize_t got = recv(fd, data, length, MSG_DONTWAIT);
        if (got > 0) {
            data += got;
            length -= static_cast<std::size_t>(got);
            continue;
        }
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        // A recv of 0 is end of file: the child closed its end.
        return Wait::closed;
    }
    return Wait::done;
}

CK_RV DriverChild::exchange(const char* name, int limitMs, const wire::Writer* request,
                            wire::Reader* answer) noexcept {
    // One deadline covers the send and both reads, so the limit bounds the whole call rather than
    // each step.
    const long long started = nowMs();
    const long long deadline = limitMs < 0 ? -1 : started + limitMs;
    if (request != nullptr) {
        // A request that finish() refuses becomes CKR_DATA_LEN_RANGE, and nothing is sent.
        if (!const_cast<wire::Writer*>(request)->finish()) return CKR_DATA_LEN_RANGE;
        if (const Wait w = sendAll(request->data(), request->size(), deadline); w != Wait::done)
            return failed(name, w, started);
    }
    // The answer is framed as a 32-bit length in this machine's byte order, followed by that many
    // bytes.
    std::uint32_t length = 0;
    if (const Wait w = receive(reinterpret_cast<std::uint8_t*>(&length), sizeof length, deadline);
        w != Wait::done)
        return failed(name, w, started);
    // A length above kMaxFrame is treated as a closed channel, so the child is ended before
    // anything is allocated.
    if (length > wire::kMaxFrame) return failed(name, Wait::closed, started);
    // The old answer is wiped before resizing, because resizing may move or free its bytes without
    // clearing them.
    wire::wipe(answer_.data(), answer_.size());
    try {
        answer_.resize(length);
    } catch (...) {
        return failed(name, Wait::closed, started);
    }
    if (const Wait w = receive(answer_.data(), length, deadline); w != Wait::done)
        return failed(name, w, started);
    *answer = wire::Reader(answer_.data(), length);
    return CKR_OK;
}

void DriverChild::finishCall() noexcept {
    wire::wipe(answer_.data(), answer_.size());
    request_.reset();
}

// Every failure ends the child, so the next call() starts a new one under a new generation.
CK_RV DriverChild::failed(const char* name, Wait how, long long started) noexcept {
    const int elapsed = static_cast<int>(nowMs() - started);
    int status = -1;
    bool aborted = false;
    {
        std::lock_guard lock(childMutex_);
        // A pending abort takes precedence over how the wait ended: the flag is cleared and the
        // call reports cancellation.
        aborted = aborted_.exchange(false);
        status = child_.end();
    }
    // snprintf cuts the text to 95 characters.
    char text[96];
    if (aborted) {
        LX_LOG_WARNING("Driver '%s' call %s cancelled after %d ms; ended", path_.c_str(), name, elapsed);
        lastFailure_ = std::string(name) + ": cancelled";
        return CKR_FUNCTION_CANCELED;
    }
    if (how == Wait::timedOut) {
        LX_LOG_ERROR("Driver '%s' stopped answering in %s after %d ms; ended", path_.c_str(), name, elapsed);
        std::snprintf(text, sizeof text, "%s: no answer within %d ms", name, elapsed);
    } else if (status != -1 && WIFSIGNALED(status)) {
        LX_LOG_ERROR("Driver '%s' ended (signal %d) in %s", path_.c_str(), WTERMSIG(status), name);
        std::snprintf(text, sizeof text, "%s: the driver crashed (signal %d)", name, WTERMSIG(status));
    } else {
        const int code = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        LX_LOG_ERROR("Driver '%s' ended (exit %d) in %s", path_.c_str(), code, name);
        std::snprintf(text, sizeof text, "%s: the driver ended (exit %d)", name, code);
    }
    lastFailure_ = text;
    // Timeouts and ended children alike return CKR_DEVICE_ERROR, and lastFailure_ keeps the
    // detail.
    return CKR_DEVICE_ERROR;
}

} // namespace kora::p11
