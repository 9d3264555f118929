#include "CredentialsApart.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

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

// The child: make or check the set, send certificate and key (without its NUL), end.
[[noreturn]] void childMain(int fd, const std::filesystem::path& workingFolder, ServerKeyKind kind) {
    int code = 1;
    {
        auto credentials = loadOrCreateServerCredentials(workingFolder, kind);
        if (credentials && !credentials->keyPem.empty()) {
            const std::size_t keyLength = std::strlen(reinterpret_cast<const char*>(credentials->keyPem.data()));
            if (writeFrame(fd, credentials->certificatePem.data(), credentials->certificatePem.size()) &&
                writeFrame(fd, credentials->keyPem.data(), keyLength))
                code = 0;
        }
    }
    ::close(fd);
    ::_exit(code);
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

} // namespace

std::optional<ServerCredentials> loadCredentialsApart(const std::filesystem::path& workingFolder, ServerKeyKind kind) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return loadOrCreateServerCredentials(workingFolder, kind);
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return loadOrCreateServerCredentials(workingFolder, kind);
    }
    if (child == 0) {
        ::close(ends[0]);
        childMain(ends[1], workingFolder, kind);
    }
    ::close(ends[1]);
    const SecretBytes data = readAll(ends[0]);
    ::close(ends[0]);
    if (waitForChild(child) != 0) {
        logError("Server certificate child: ", "Fail");
        return std::nullopt;
    }
    std::size_t offset = 0;
    const std::uint8_t* certificate = nullptr;
    const std::uint8_t* key = nullptr;
    std::size_t certificateLength = 0, keyLength = 0;
    if (!nextFrame(data, offset, certificate, certificateLength) || !nextFrame(data, offset, key, keyLength)) {
        logError("Server certificate child: ", "Incomplete");
        return std::nullopt;
    }
    ServerCredentials credentials;
    credentials.certificatePem.assign(reinterpret_cast<const char*>(certificate), certificateLength);
    credentials.keyPem.assign(key, key + keyLength);
    credentials.keyPem.push_back(0);
    return credentials;
}

} // namespace kora::veltra
