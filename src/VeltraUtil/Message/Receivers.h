#pragma once
// The parts of a program's message receiver (not part of the library's interface).
#include <filesystem>
#include <string>

#include "platform/MessageSocket.h"

namespace kora::message {

// <runtime>/KoraVeltra/<channel>.sock; empty when the runtime folder is not usable.
std::filesystem::path channelSocketPath(const std::string& channel);

// A datagram of the channel: refused unless it comes from the user's own uid, then
// parsed, verified and acted on.
void handleDatagram(const std::string& channel, const platform::ReceivedDatagram& datagram);

// The session was locked or switched away: raise the registered session-lock flag, else
// end the program through its final function, else exit.
void sessionStopAction();
// The session is back: clear the registered flag.
void sessionResumeAction();

// The signed instruction's action (the final function, or exit when there is none); also
// what the end of the user's login session does.
void runSuicide();

// Thread bodies.
void runSocketReceiver(std::string channel);
void runLockReceiver(std::string channel);
// The login session's lock, switch and end, as its login manager reports them.
void runSessionWatcher();

} // namespace kora::message
