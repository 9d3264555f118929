#pragma once
// Menu commands run one after another on a thread of their own, so a stop that waits for
// the service to end never freezes the tray.
namespace kora::monitor {

void postCommand(int id);

} // namespace kora::monitor
