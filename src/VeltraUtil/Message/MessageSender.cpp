// sendIPCMsgWin: the signed instruction to a channel, as a datagram and on the lock.
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "Receivers.h"
#include "VeltraUtil/Log.h"
#include "VeltraUtil/Message.h"
#include "VeltraUtil/Tool.h"
#include "platform/Random.h"

namespace {

// How long the sender holds the instruction lock: two polls of the receiver.
constexpr auto kLockSignalTime = std::chrono::milliseconds(100);
constexpr int kLockWaitMs = 100;

// A random text for the message's free-text field: the same instruction sent twice in
// one second makes two different messages, and a receiver refuses only a true repeat.
std::string nonceText() {
    std::uint8_t bytes[8];
    if (!kora::platform::fillRandomBytes(bytes, sizeof bytes)) return {};
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

bool sendDatagramTo(const std::string& to, const char* instruction) {
    const std::filesystem::path socket = kora::message::channelSocketPath(to);
    VeltraMessage message = makeVeltraMessage(to.c_str(), instruction, getVeltraTimeValue());
    message.message = nonceText();
    message.hash = hashVeltraMessage(message);
    if (message.hash.empty()) {
        logError("sendIPCMsgWin: ", "No message secret");
        return false;
    }
    std::string text = formatVeltraMessage(message);
    text.push_back('\0'); // the text travels with its terminating NUL
    if (!socket.empty() && kora::platform::sendDatagram(socket, text)) return true;
    if (socket.empty() || errno == ENOENT || errno == ECONNREFUSED)
        logError("sendIPCMsgWin can't find window ", to.substr(0, 255).c_str());
    else
        logError("sendIPCMsgWin send fail, error: ", errno);
    return false;
}

} // namespace

bool sendVeltraInstruction(const char* to, const char* instruction) {
    if (to == nullptr) {
        KV_LOG_NULL_PARAMETER("kcstrInputTo");
        return false;
    }
    logNormal("Send message mode: ", "Windows api mode");
    logNormal("sendIPCMsgWin: ", "Windows API Mode");
    const bool delivered = sendDatagramTo(to, instruction);

    // The lock reaches a receiver whose socket cannot be (its folder was removed, its
    // queue is full); after a delivered message it would only run the action twice.
    if (!delivered) {
        logNormal("sendIPCMsgWin: ", "Lock Mode");
        const std::string lockName = std::string(to) + instruction;
        if (auto lock = tryLockUserMutex(lockName.c_str(), kLockWaitMs)) std::this_thread::sleep_for(kLockSignalTime);
    }

    if (delivered) logNormal("Send message final result: ", "Success");
    else logError("Send message final result: ", "Fail");
    return delivered;
}

bool sendIPCMsgWin(const char* to) { return sendVeltraInstruction(to, kVeltraInstructionSuicide); }
