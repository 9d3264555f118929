#pragma once
// The keeper: the thread that keeps the service running for the user, and the
// procedures the commands use to stop and restart it.
namespace kora::monitor {

// Starts the keeper thread: it ends a service left running, starts the monitor's message
// receiver (with its session flag), then starts the service and starts it again when it
// ends, unless the user stopped it, the session is locked or switched away, or it ended
// eight times in a row.
void startKeeper();

// Commands.
void startCommand();
void stopProcedure();
void restartProcedure();

} // namespace kora::monitor
