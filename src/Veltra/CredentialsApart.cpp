#include "CredentialsApart.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "VeltraUtil/HeapText.h"
#include "VeltraUtil/Log.h"

namespace kora::veltra {

namespace {

bool writeAll(int fd, const void* data, std::size_t length) noexcept {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (length > 0) {
        const ssize_t written = ::write(fd, bytes, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

// One frame: the length as 4 bytes, then the bytes.
bool writeFrame(int fd, const void* data, std::size_t length) noexcept {
    const auto size = static_cast<std::uint32_t>(length);
    return length <= UINT32_MAX && writeAll(fd, &size, sizeof size) && writeAll(fd, data, length);
}

// Certificate and key (without its NUL) as two frames, then the pipe is closed: the
// parent's read ends there, whatever the child still does.
bool sendAndClose(int& fd, const ServerCredentials& credentials) noexcept {
    bool sent = false;
    if (!credentials.keyPem.empty()) {
        const std::size_t keyLength = std::strlen(reinterpret_cast<const char*>(credentials.keyPem.data()));
        sent = writeFrame(fd, credentials.certificatePem.data(), credentials.certificatePem.size()) &&
               writeFrame(fd, credentials.keyPem.data(), keyLength);
    }
    ::close(fd);
    fd = -1;
    return sent;
}

// The child: check the set, or make it (sending the requested credentials as soon as
// they are stored), send them when not sent yet, end.
[[noreturn]] void childMain(int fd, const std::filesystem::path& workingFolder, ServerKeyKind kind) {
    bool sent = false;
    {
        const auto credentials = loadOrCreateServerCredentials(
            workingFolder, kind, [&](const ServerCredentials& ready) { sent = sendAndClose(fd, ready); });
        if (fd >= 0 && credentials) sent = sendAndClose(fd, *credentials);
    }
    if (fd >= 0) ::close(fd);
    ::_exit(sent ? 0 : 1);
}

SecretBytes readAll(int fd) {
    SecretBytes data;
    std::uint8_t chunk[4096];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        data.insert(data.end(), chunk, chunk + got);
    }
    secureWipe(chunk, sizeof chunk);
    return data;
}

// The next frame of the data from offset on; false when the data ends early.
bool nextFrame(const SecretBytes& data, std::size_t& offset, const std::uint8_t*& bytes, std::size_t& length) {
    std::uint32_t size = 0;
    if (data.size() - offset < sizeof size) return false;
    std::memcpy(&size, data.data() + offset, sizeof size);
    offset += sizeof size;
    if (data.size() - offset < size) return false;
    bytes = data.data() + offset;
    length = size;
    offset += size;
    return true;
}

int waitForChild(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A child still making the rest of a set is reaped whenever it ends.
void reapLater(pid_t child) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) != 0) return;
    try {
        std::thread([child] { waitForChild(child); }).detach();
    } catch (...) {
        // No thread: the child stays a zombie until the service ends.
    }
}

} // namespace

CredentialsApart::CredentialsApart(std::filesystem::path workingFolder, ServerKeyKind kind)
    : workingFolder_(std::move(workingFolder)), kind_(kind) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return;
    }
    if (child == 0) {
        ::close(ends[0]);
        childMain(ends[1], workingFolder_, kind_);
    }
    ::close(ends[1]);
    child_ = child;
    answer_ = ends[0];
}

CredentialsApart::~CredentialsApart() {
    if (answer_ >= 0) ::close(answer_);
    if (child_ > 0) reapLater(child_);
}

std::optional<ServerCredentials> CredentialsApart::collect() {
    if (child_ <= 0) return loadOrCreateServerCredentials(workingFolder_, kind_);
    const SecretBytes data = readAll(answer_);
    ::close(answer_);
    answer_ = -1;
    std::size_t offset = 0;
    const std::uint8_t* certificate = nullptr;
    const std::uint8_t* key = nullptr;
    std::size_t certificateLength = 0, keyLength = 0;
    if (!nextFrame(data, offset, certificate, certificateLength) || !nextFrame(data, offset, key, keyLength)) {
        const int code = waitForChild(child_);
        child_ = -1;
        logError("Server certificate child: ", code == 0 ? "Incomplete" : "Fail");
        return std::nullopt;
    }
    reapLater(child_);
    child_ = -1;
    ServerCredentials credentials;
    credentials.certificatePem.assign(reinterpret_cast<const char*>(certificate), certificateLength);
    credentials.keyPem.assign(key, key + keyLength);
    credentials.keyPem.push_back(0);
    return credentials;
}

} // namespace kora::veltra
