// startVeltraMessageReceiver and the datagram receiver of a channel.
#include <string>
#include <thread>

#include "Receivers.h"
#include "VeltraUtil/Log.h"
#include "VeltraUtil/Message.h"
#include "platform/FileLock.h"
#include "platform/Folders.h"

namespace kora::message {

// An empty channel or one containing '/' gives an empty path, so a channel cannot name a file
// outside the runtime folder. For example, "app" gives runtimeDir()/"app.sock".
std::filesystem::path channelSocketPath(const std::string& channel) {
    if (channel.empty() || channel.find('/') != std::string::npos) return {};
    const std::filesystem::path folder = platform::runtimeDir();
    if (folder.empty()) return {};
    return folder / (channel + ".sock");
}

void runSocketReceiver(std::string channel) {
    const std::filesystem::path path = channelSocketPath(channel);
    // One receiver per channel and user: the lock is held for the life of the process.
    auto owner = path.empty() ? std::nullopt
                              : platform::FileLock::acquire(platform::receiverLockPath(path), std::chrono::milliseconds(0));
    // The socket is bound only by the lock owner; a second receiver for the same channel and user
    // gets no lock and never binds.
    auto socket = owner ? platform::MessageSocket::bind(path) : std::nullopt;
    if (socket) {
        logNormal("Windows API IPC message channel: ", channel.c_str());
        logNormal("Start Windows API IPC message receiver: ", "Success");
        while (auto datagram = socket->receive()) handleDatagram(channel, *datagram);
    }
    // Reached both when setup fails and when receive ends the loop.
    logWarning("[Catastrophic failure] Start Windows API IPC message receiver: ", "Fail");
}

} // namespace kora::message

// folder is unused. Each detached thread gets its own copy of the channel text, and a null channel
// starts no thread.
void startVeltraMessageReceiver(const char* channel, const char* folder) {
    (void)folder;
    if (channel == nullptr) {
        KV_LOG_NULL_PARAMETER("channel");
        return;
    }
    std::thread(kora::message::runSocketReceiver, std::string(channel)).detach();
    std::thread(kora::message::runLockReceiver, std::string(channel)).detach();
    std::thread(kora::message::runSessionWatcher).detach();
    logNormal("IPC mode: ", "Cross platform + Windows API mode");
}
