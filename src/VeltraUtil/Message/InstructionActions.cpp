// What a receiver does with an instruction: the program's callback slots.
#include <cstdio>
#include <string_view>

#include <unistd.h>

#include "Receivers.h"
#include "VeltraUtil/Log.h"
#include "VeltraUtil/Message.h"

namespace kora::message {
namespace {

// Flushes every C stdio output stream before _exit, because _exit skips stdio flushing and atexit
// handlers; buffered output would otherwise be lost.
[[noreturn]] void exitProgram() {
    std::fflush(nullptr);
    ::_exit(0);
}

struct CallbackInstruction {
    const char* instruction;
    VeltraCallback VeltraMessageCallbacks::*slot;
    const char* execute;
    const char* missing; // nullptr: an empty slot makes the instruction an unknown one
};

// Suicide is not in the table. An entry with a null missing text (monitorStart) and no registered
// callback falls through to the unknown-instruction warnings.
constexpr CallbackInstruction kCallbackInstructions[] = {
    {kVeltraInstructionStart, &VeltraMessageCallbacks::start, "Execute start function", "No start function"},
    {kVeltraInstructionStop, &VeltraMessageCallbacks::stop, "Execute stop function", "No stop function"},
    {kVeltraInstructionRestart, &VeltraMessageCallbacks::restart, "Execute restart function", "No restart function"},
    {kVeltraInstructionShowAbout, &VeltraMessageCallbacks::about, "Execute about function", "No about function"},
    {kVeltraInstructionMonitorStart, &VeltraMessageCallbacks::monitorStart, "Execute start function", nullptr},
};

// Finds the first entry whose text equals the instruction exactly. For example, start with a
// registered callback logs "Execute start function" and calls it; start without one logs "No start
// function" and returns without a warning.
void runInstruction(const VeltraMessage& message) {
    logNormal("Receive COPYDATA message: ", message.instruction.c_str());
    for (const auto& entry : kCallbackInstructions) {
        if (message.instruction != entry.instruction) continue;
        const VeltraCallback callback = veltraMessageCallbacks().*entry.slot;
        // break leaves the table loop; since the instruction matched a table entry, the suicide
        // test cannot match, so the unknown warnings follow.
        if (!callback && entry.missing == nullptr) break;
        logNormal("Receive message: ", entry.instruction);
        logNormal(callback ? entry.execute : entry.missing, "");
        if (callback) callback();
        return;
    }
    if (message.instruction == kVeltraInstructionSuicide) {
        logNormal("Receive message: ", kVeltraInstructionSuicide);
        runSuicide();
        return;
    }
    logWarning("Receive UNKNOW instruction: ", message.instruction.c_str());
    logWarning("Receive UNKNOW message: ", message.message.c_str());
}

} // namespace

// When a final callback exists it replaces the exit: if final returns, the program keeps running.
void runSuicide() {
    if (const VeltraCallback final = veltraMessageCallbacks().final) {
        logNormal("Execute final function", "");
        final();
        return;
    }
    logNormal("Execute exit", "");
    exitProgram();
}

// Checks run in this order: sender uid, then one trailing NUL (the sender appends one) is
// stripped, then a truncated or NUL-containing payload is refused. For example, "ab\0" passes as
// "ab", while "a\0b\0" is refused because parsing a C string would silently cut it at the first
// NUL.
void handleDatagram(const std::string& channel, const platform::ReceivedDatagram& datagram) {
    // Only the user's own processes may speak to the user's programs; another user's
    // datagram is dropped before a byte of it is read.
    if (!datagram.senderUid || *datagram.senderUid != ::geteuid()) {
        // Logs -1 when the sender's uid is unknown.
        logWarning("Refuse IPC message from uid: ", datagram.senderUid ? static_cast<int>(*datagram.senderUid) : -1);
        return;
    }
    std::string_view text(datagram.payload);
    if (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    if (datagram.truncated || text.find('\0') != std::string_view::npos) {
        logWarning("[Warning] ", "Verify VeltraMessage fail");
        return;
    }
    const VeltraMessage message = parseVeltraMessage(std::string(text).c_str());
    // A message made for another program's channel is not this program's to act on.
    if (message.to != channel || !verifyVeltraMessage(message)) {
        logWarning("[Warning] ", "Verify VeltraMessage fail");
        return;
    }
    runInstruction(message);
}

// Precedence: raise the session-lock flag if one is registered, else call final, else exit at
// once.
void sessionStopAction() {
    if (auto* flag = veltraMessageCallbacks().sessionLock) {
        flag->store(true);
        return;
    }
    if (veltraMessageCallbacks().final) {
        veltraMessageCallbacks().final();
        return;
    }
    exitProgram();
}

// With no flag registered this does nothing.
void sessionResumeAction() {
    if (auto* flag = veltraMessageCallbacks().sessionLock) flag->store(false);
}

} // namespace kora::message

// A function-local static, built on the first call (thread-safe in C++11) and shared by every
// receiver thread.
VeltraMessageCallbacks& veltraMessageCallbacks() {
    static VeltraMessageCallbacks callbacks;
    return callbacks;
}
