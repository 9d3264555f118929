#pragma once
// Well-known folders of the system, mapped to Linux conventions. Every function reads
// its environment override first, so tests can point everything at a temporary folder.
#include <filesystem>
#include <optional>
#include <string>

#include <sys/types.h>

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
// (created 0700 when missing, used only when it is the user's own folder, 0700 and not
// a link). Empty when neither can be used.
std::string userTempDir();

// Per-user runtime folder for locks and sockets: $XDG_RUNTIME_DIR/KoraVeltra, else
// /tmp/KoraVeltra-<uid>/KoraVeltra. Created 0700 on first use; empty when it (or the
// private folder it lies in) is not the user's own 0700 folder (see runtimeFolderFault).
std::filesystem::path runtimeDir();

// Whether another process of the user works in the same runtime folder as this one (the
// same $XDG_RUNTIME_DIR in the environment it started with, or neither has one): the
// programs of one login reach each other there. True when its environment cannot be
// read, as nothing then tells it apart.
bool sharesRuntimeFolder(pid_t pid);

// Why one of the user's private folders cannot be used.
struct FolderFault {
    std::filesystem::path folder;
    std::string problem; // e.g. "belongs to uid 65534, not to you"
    std::string remedy;  // what the user can do about it
    // "the private folder <folder> <problem>; <remedy>"
    std::string text() const;
};

// The folders runtimeDir() (and userTempDir() without $XDG_RUNTIME_DIR) rely on: the
// private /tmp/KoraVeltra-<uid> when $XDG_RUNTIME_DIR is unset, and the KoraVeltra folder
// in the runtime folder. Each must be the user's own folder, 0700, not a link; otherwise
// another user made it first or can reach into it. With `make` missing folders are made
// as runtimeDir() makes them; without it (a check that only looks) a missing folder is
// no fault.
std::optional<FolderFault> runtimeFolderFault(bool make);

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

// Folder of the lock files that serialise the user's own processes (LxLog.lock, the card
// locks): $KORAVELTRA_LOCK_DIR, else runtimeDir(). Never a folder other users share.
std::filesystem::path privateLockDir();

// The user's login name (from the password database, else $USER, else the uid).
std::string userName();

} // namespace kora::platform
