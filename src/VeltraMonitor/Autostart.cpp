/*
 * Builds the XDG autostart desktop entry for the monitor and writes it into the user's autostart
 * folder. The program path reaches the Exec line through quotedExecArgument. installAutostart
 * makes the folder, then writes the entry atomically with mode 0644.
 */
#include "Autostart.h"

#include <cstdio>
#include <cstdlib>

#include "platform/Files.h"
#include "platform/Folders.h"

namespace kora::monitor {
namespace {

// A desktop entry's Exec argument in double quotes, with the characters that need it
// escaped (and the backslash escaped once more, as the entry's string rules ask).
std::string quotedExecArgument(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        // Exec quoting needs one backslash before " ` and $, and the entry's string escaping
        // doubles it, so two are written here.
        if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
        // A backslash ends up as four: three written here plus the character itself, added below.
        if (c == '\\') quoted += "\\\\\\";
        // A literal percent becomes %% so it is not read as a field code; /opt/a%b is written as
        // "/opt/a%%b".
        if (c == '%') {
            quoted += "%%";
            continue;
        }
        quoted += c;
    }
    return quoted + "\"";
}

std::filesystem::path autostartFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // XDG_CONFIG_HOME counts only when it is an absolute path; unset or relative, the base falls
    // back to ~/.config.
    const std::filesystem::path base =
        config != nullptr && *config == '/' ? std::filesystem::path(config) : std::filesystem::path(platform::homeDir()) / ".config";
    return base / "autostart";
}

} // namespace

std::string autostartEntry(const std::filesystem::path& program) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=KoraVeltra Monitor\n"
           "Comment=Keeps the local signing service for smart cards running\n"
           "Exec=" +
           quotedExecArgument(program.string()) +
           "\n"
           "Terminal=false\n"
           "NoDisplay=true\n"
           "X-GNOME-Autostart-enabled=true\n";
}

int installAutostart() {
    const auto folder = autostartFolder();
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const auto entry = folder / kAutostartEntryName;
    // A folder that could not be made fails here too, so both failures print the entry path on
    // standard error and return 1.
    if (error || !platform::writeFileAtomically(entry, autostartEntry(platform::programFolder() / "KoraVeltraMonitor"), 0644)) {
        std::fprintf(stderr, "KoraVeltraMonitor: could not write %s\n", entry.c_str());
        return 1;
    }
    std::printf("Autostart entry written: %s\n", entry.c_str());
    return 0;
}

} // namespace kora::monitor
