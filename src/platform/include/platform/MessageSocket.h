#pragma once
// The receiving end of a message channel: a Unix-domain datagram socket bound at a path.
// Every datagram comes with the uid the kernel stamped on it (SCM_CREDENTIALS), so the
// receiver knows who sent it before looking at a byte of it.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace kora::platform {

struct ReceivedDatagram {
    std::string payload;
    std::optional<uid_t> senderUid; // nothing when the kernel attached no credentials
    bool truncated = false;         // longer than the receive buffer
};

class MessageSocket {
public:
    MessageSocket() noexcept = default;
    MessageSocket(MessageSocket&& other) noexcept;
    MessageSocket& operator=(MessageSocket&& other) noexcept;
    MessageSocket(const MessageSocket&) = delete;
    MessageSocket& operator=(const MessageSocket&) = delete;
    ~MessageSocket();

    // Binds at the path, 0600. A socket file left by an ended receiver is replaced; any
    // other kind of file at the path is left alone and binding fails. Callers make sure
    // no other receiver of the same path runs (see receiverLockPath). Nothing on failure.
    static std::optional<MessageSocket> bind(const std::filesystem::path& path);

    // Waits for the next datagram; nothing when the socket failed. A limit of zero waits
    // without time-out; an expired limit gives an empty datagram without credentials.
    std::optional<ReceivedDatagram> receive(std::chrono::milliseconds limit = {});

private:
    explicit MessageSocket(int fd) noexcept : fd_(fd) {}
    int fd_ = -1;
};

// The lock file whose holder owns the socket at the path ("<path>.lock").
std::filesystem::path receiverLockPath(const std::filesystem::path& socketPath);

// Whether a receiver is bound at the path (a connect succeeds).
bool messageReceiverPresent(const std::filesystem::path& socketPath) noexcept;

// Sends one datagram without waiting; true when the kernel queued it for the receiver.
// errno tells why not.
[[nodiscard]] bool sendDatagram(const std::filesystem::path& socketPath, std::string_view payload) noexcept;

} // namespace kora::platform
