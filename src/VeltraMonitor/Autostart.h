#pragma once
// Starting the monitor at log-in: the XDG autostart entry "koraveltra-monitor.desktop".
#include <filesystem>
#include <string>

namespace kora::monitor {

inline constexpr const char* kAutostartEntryName = "koraveltra-monitor.desktop";

// The entry's text for the program (its path quoted as desktop entries want).
std::string autostartEntry(const std::filesystem::path& program);

// Writes the entry for this program into $XDG_CONFIG_HOME/autostart (~/.config/autostart):
// 0 when written, else 1 with the reason on standard error.
int installAutostart();

} // namespace kora::monitor
