/*
 * Binds a Unix datagram socket at a filesystem path for receiving, and gives one-shot helpers that
 * probe for or send to such a socket. bind removes a leftover socket file of the effective user,
 * turns on SO_PASSCRED so every received datagram carries the sender's credentials, and sets the
 * socket file to 0600. receive waits up to a limit, reads one datagram into a fixed buffer, and
 * reports truncation and the sender's uid. A MessageSocket owns its descriptor; a move hands it
 * over and leaves -1 behind.
 */
#include "platform/MessageSocket.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "UniqueFd.h"

namespace kora::platform {
namespace {

using detail::UniqueFd;

// Instruction messages are a few hundred bytes; anything near this size is not one.
constexpr std::size_t kReceiveBuffer = 4096;

std::optional<sockaddr_un> addressOf(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // The path and its terminating NUL must fit sun_path (108 bytes on Linux, so at most 107
    // characters); a cut name would point somewhere else.
    if (text.empty() || text.size() >= sizeof(address.sun_path)) return std::nullopt;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// A socket file at the path that no receiver serves any more may go; nothing else may.
bool clearStaleSocket(const std::filesystem::path& path) {
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT;
    // A missing path counts as cleared, but a file, folder, link or another user's socket makes
    // bind give up.
    if (!S_ISSOCK(info.st_mode) || info.st_uid != ::geteuid()) return false;
    return ::unlink(path.c_str()) == 0;
}

} // namespace

MessageSocket::MessageSocket(MessageSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

// The self check keeps self-assignment from closing the descriptor it would then keep.
MessageSocket& MessageSocket::operator=(MessageSocket&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

MessageSocket::~MessageSocket() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<MessageSocket> MessageSocket::bind(const std::filesystem::path& path) {
    const auto address = addressOf(path);
    // The stale file must go first, since bind fails with EADDRINUSE when a file already has the
    // name.
    if (!address || !clearStaleSocket(path)) return std::nullopt;
    UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::nullopt;
    const int on = 1;
    // With SO_PASSCRED the kernel attaches SCM_CREDENTIALS to each datagram, which receive turns
    // into senderUid.
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) return std::nullopt;
    // The socket lives in the user's 0700 runtime folder; its own mode says the same.
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        ::chmod(path.c_str(), 0600) != 0)
        return std::nullopt;
    // release gives the descriptor to the MessageSocket so UniqueFd does not close it on return.
    return MessageSocket(fd.release());
}

std::optional<ReceivedDatagram> MessageSocket::receive(std::chrono::milliseconds limit) {
    if (fd_ < 0) return std::nullopt;
    // A limit of zero or less skips poll, and recvmsg blocks until a datagram arrives.
    if (limit.count() > 0) {
        pollfd waiting{fd_, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(limit.count()));
        if (ready == 0) return ReceivedDatagram{};
        // An interrupted poll falls through to recvmsg, which then blocks without the limit.
        if (ready < 0 && errno != EINTR) return std::nullopt;
    }
    std::string buffer(kReceiveBuffer, '\0');
    iovec part{buffer.data(), buffer.size()};
    // Room for one ucred control message, aligned as cmsghdr so the CMSG macros can walk it.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t length = -1;
    do {
        length = ::recvmsg(fd_, &header, MSG_CMSG_CLOEXEC);
    } while (length < 0 && errno == EINTR);
    if (length < 0) return std::nullopt;

    ReceivedDatagram datagram;
    // A datagram over 4096 bytes arrives cut; MSG_TRUNC marks it so the caller can refuse the
    // fragment.
    datagram.truncated = (header.msg_flags & MSG_TRUNC) != 0;
    buffer.resize(static_cast<std::size_t>(length));
    datagram.payload = std::move(buffer);
    for (cmsghdr* item = CMSG_FIRSTHDR(&header); item != nullptr; item = CMSG_NXTHDR(&header, item)) {
        // Only a complete SCM_CREDENTIALS message sets senderUid; with several, the last wins.
        if (item->cmsg_level == SOL_SOCKET && item->cmsg_type == SCM_CREDENTIALS &&
            item->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
            ucred credentials{};
            std::memcpy(&credentials, CMSG_DATA(item), sizeof credentials);
            datagram.senderUid = credentials.uid;
        }
    }
    return datagram;
}

std::filesystem::path receiverLockPath(const std::filesystem::path& socketPath) {
    // Appends to the whole name, so "/run/user/1000/k.sock" gives "/run/user/1000/k.sock.lock".
    return std::filesystem::path(socketPath.native() + ".lock");
}

bool messageReceiverPresent(const std::filesystem::path& socketPath) noexcept {
    const auto address = addressOf(socketPath);
    if (!address) return false;
    UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // connect succeeds only while a socket is bound at the path; a stale file or a missing one
    // gives false.
    return fd && ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0;
}

bool sendDatagram(const std::filesystem::path& socketPath, std::string_view payload) noexcept {
    const auto address = addressOf(socketPath);
    if (!address) {
        errno = ENAMETOOLONG;
        return false;
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd) return false;
    // MSG_DONTWAIT fails on a full receive queue instead of blocking, and MSG_NOSIGNAL keeps
    // SIGPIPE away; true only when the whole payload went as one datagram.
    const ssize_t sent = ::sendto(fd.get(), payload.data(), payload.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
    return sent == static_cast<ssize_t>(payload.size());
}

} // namespace kora::platform
