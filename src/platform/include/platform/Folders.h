#pragma once
// Well-known folders of the system, mapped to Linux conventions. Every function reads
// its environment override first, so tests can point everything at a temporary folder.
#include <filesystem>
#include <string>

namespace kora::platform {

// Root of the machine's application data: $KORAVELTRA_DATA_DIR, else $XDG_DATA_HOME,
// else ~/.local/share.
std::filesystem::path dataRoot();

// The service's working folder: dataRoot() / "KoraVeltra".
std::filesystem::path workingFolder();

// System configuration folder: $KORAVELTRA_SYSCONF_DIR, else /etc.
std::filesystem::path sysconfDir();

// User's temporary folder, always ending in '/' and never the shared /tmp itself:
// $XDG_RUNTIME_DIR when it names a usable folder, else the private /tmp/KoraVeltra-<uid>/
// (created 0700 when missing, used only when it is the user's own folder and not a
// link). Empty when neither can be used.
std::string userTempDir();

// Per-user runtime folder for locks and sockets: $XDG_RUNTIME_DIR/KoraVeltra, else
// /tmp/KoraVeltra-<uid>/KoraVeltra. Created 0700 on first use.
std::filesystem::path runtimeDir();

// The user's configuration folder of the system: $XDG_CONFIG_HOME/KoraVeltra, else
// ~/.config/KoraVeltra (not created here).
std::filesystem::path userConfigDir();

// Folder of the running executable (the folder of /proc/self/exe), without a trailing '/'.
std::filesystem::path programFolder();

// The user's desktop: $XDG_DESKTOP_DIR, else `xdg-user-dir DESKTOP`, else ~/Desktop.
std::filesystem::path desktopDir();

// The user's home folder with a trailing '/': $HOME, else the password database.
std::string homeDir();

// Folder for crash dumps: $KORAVELTRA_DUMP_DIR as it is, else
// $XDG_STATE_HOME/KoraVeltra/dumps (default ~/.local/state/KoraVeltra/dumps), created
// 0700 when missing and used only when it is the user's own folder; empty otherwise.
std::filesystem::path dumpDir();

// Folder that holds the machine's PKCS#11 modules: $KORAVELTRA_PKCS11_DIR, else
// /usr/lib/x86_64-linux-gnu/pkcs11/.
std::filesystem::path pkcs11Dir();

// Folder of cross-process lock files such as LxLog.lock: $KORAVELTRA_LOCK_DIR, else /tmp.
std::filesystem::path globalLockDir();

// The user's login name (from the password database, else $USER, else the uid).
std::string userName();

} // namespace kora::platform
