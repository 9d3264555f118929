#pragma once
// Signed instruction messages between the programs of the system (library VeltraMessage).
//
// A program that can be told to start, stop, restart or end runs a receiver under a fixed
// channel name ("KoraVeltra.exe" for the service, "KoraMonitor" for the monitor). A
// sender reaches it two ways at once: a datagram carrying a VeltraMessage to the socket
// <runtime>/KoraVeltra/<channel>.sock, and the per-user lock "<channel>VeltraInstruction_<name>"
// that it holds for 100 ms while the receiver polls it. A message is the user's own: the
// receiver takes datagrams only from processes of its own uid, and the hash is made with
// the user's message secret, so it proves the message came from a program of this user.
#include <atomic>
#include <cstdint>
#include <span>
#include <string>

struct VeltraMessage {
    std::string from;
    std::string to;
    std::string instruction;
    std::string message;
    std::string time1, time2, time3, time4; // the time value text cut at 3, 7 and 11
    std::string hash;                       // 128 upper-case hexadecimal characters
};

inline constexpr const char* kVeltraInstructionStart = "VeltraInstruction_Start";
inline constexpr const char* kVeltraInstructionStop = "VeltraInstruction_Stop";
inline constexpr const char* kVeltraInstructionRestart = "VeltraInstruction_Restart";
inline constexpr const char* kVeltraInstructionSuicide = "VeltraInstruction_Suicide";
inline constexpr const char* kVeltraInstructionMonitorStart = "VeltraInstruction_MonitorStart";
// Sent by a second start of the monitor to the first: show the About box.
inline constexpr const char* kVeltraInstructionShowAbout = "VeltraInstruction_ShowAbout";

// Seconds since the epoch (UTC). Its text is lower-case hexadecimal without leading zeros.
std::uint64_t getVeltraTimeValue();

// From "KoraVeltraMonitor.exe" to the channel, with the time value cut into its parts and
// hashed with the user's message secret (the hash stays empty without a secret).
VeltraMessage makeVeltraMessage(const char* to, const char* instruction, std::uint64_t timeValue);

// SHA-512 over from, to, the four time parts, the secret, instruction and message, as
// upper-case hexadecimal. hashVeltraMessage uses the user's secret and gives an empty
// text when there is none.
std::string hashVeltraMessage(const VeltraMessage& message);
std::string hashVeltraMessageWith(const VeltraMessage& message, std::span<const std::uint8_t> secret);

// The wire text (without the NUL that travels with it).
std::string formatVeltraMessage(const VeltraMessage& message);
// Members with an empty value are read as absent; the time value keeps 19 characters.
VeltraMessage parseVeltraMessage(const char* jsonText);
// Fresh (0 to 2 seconds old by this machine's clock), hashed with the user's secret and
// not accepted before: a message that passes is remembered while it is fresh, and the
// same message again is refused ("VeltraMessage verify fail: Replayed message").
bool verifyVeltraMessage(const VeltraMessage& message);

// Sends the instruction to the channel (datagram and lock). True only when the
// datagram reached a receiver; the lock is signalled either way.
bool sendVeltraInstruction(const char* to, const char* instruction);
// The suicide instruction to the channel.
bool sendIPCMsgWin(const char* to);

using VeltraCallback = void (*)();

// Filled by the program before its receiver starts, read only afterwards.
struct VeltraMessageCallbacks {
    VeltraCallback start = nullptr;
    VeltraCallback stop = nullptr;
    VeltraCallback restart = nullptr;
    VeltraCallback final = nullptr;
    VeltraCallback about = nullptr;
    // "VeltraInstruction_MonitorStart" as a datagram: the monitor fills it with its start
    // action; left empty (the service), the instruction is an unknown one.
    VeltraCallback monitorStart = nullptr;
    // When set, a session lock or switch away raises it and an unlock or switch back
    // clears it, instead of ending the program.
    std::atomic<bool>* sessionLock = nullptr;
};
VeltraMessageCallbacks& veltraMessageCallbacks();

// Starts the datagram receiver, the lock poller and the session watcher of the channel
// (detached threads that run for the life of the process). The folder is accepted for
// the callers' sake and not used.
void startVeltraMessageReceiver(const char* channel, const char* folder);
