#include "platform/Folders.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Environment.h"
#include "platform/Files.h"
#include "platform/Processes.h"
#include "platform/Spawn.h"

namespace kora::platform {
namespace {

using detail::environmentPath;
using detail::environmentValue;

constexpr const char* kProgramFolderName = "KoraVeltra";

std::string withTrailingSlash(std::string path) {
    if (!path.empty() && path.back() != '/') path += '/';
    return path;
}

// The password-database entry of the effective user, or nothing.
struct PasswordEntry {
    std::string name;
    std::string home;
};

std::optional<PasswordEntry> passwordEntry() {
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr) return std::nullopt;
        return PasswordEntry{entry.pw_name ? entry.pw_name : "", entry.pw_dir ? entry.pw_dir : ""};
    }
}

// A usable temporary folder: an existing folder we can create files in.
bool isUsableFolder(const std::string& path) {
    struct stat info{};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && access(path.c_str(), W_OK | X_OK) == 0;
}

// The name of the user's own folder in /tmp, "/tmp/KoraVeltra-<uid>"; it counts only after
// privateFolderFault found it the user's own private folder.
std::filesystem::path privateTmpFolderName() { return "/tmp/KoraVeltra-" + std::to_string(geteuid()); }

std::string modeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

constexpr const char* kElsewhere = "or set XDG_RUNTIME_DIR to a private folder of your own";

// One private folder: made 0700 when missing (with `make`), then it must be the user's
// own folder, not a link, and closed to everyone else. lstat looks at the name itself:
// the folder lies in the sticky /tmp or in a folder of the user's, where nobody else can
// swap it afterwards.
std::optional<FolderFault> privateFolderFault(const std::filesystem::path& folder, bool make) {
    const std::string path = folder.string();
    if (make && mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return FolderFault{folder, std::string("cannot be made: ") + std::strerror(errno),
                           std::string("make its parent folder usable ") + kElsewhere};
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0) {
        if (errno == ENOENT && !make) return std::nullopt;
        return FolderFault{folder, std::string("cannot be looked at: ") + std::strerror(errno),
                           std::string("make its parent folder usable ") + kElsewhere};
    }
    if (info.st_uid != geteuid()) {
        const char* what = S_ISLNK(info.st_mode) ? "is a link" : S_ISDIR(info.st_mode) ? "is a folder" : "is a file";
        return FolderFault{folder,
                           std::string(what) + " of uid " + std::to_string(info.st_uid) +
                               ", not yours (another user made it first)",
                           "have it removed (sudo rm -r " + path + ") " + kElsewhere};
    }
    if (S_ISLNK(info.st_mode))
        return FolderFault{folder, "is a link, which the programs do not follow", "remove it: rm " + path};
    if (!S_ISDIR(info.st_mode)) return FolderFault{folder, "is not a folder", "remove it: rm " + path};
    if ((info.st_mode & 077) != 0)
        return FolderFault{folder, "is " + modeText(info.st_mode) + ", open to other users",
                           "remove it (rm -r " + path + "), the programs make it again"};
    return std::nullopt;
}

// The user's own folder in the shared /tmp, "/tmp/KoraVeltra-<uid>", made private; empty
// when the name is taken by a link or by someone else's folder or the folder is open.
std::filesystem::path privateTempFolder() {
    std::filesystem::path folder = privateTmpFolderName();
    if (privateFolderFault(folder, true)) return {};
    return folder;
}

// The folder the runtime folder lies in: $XDG_RUNTIME_DIR, else the private folder in /tmp.
std::filesystem::path runtimeBaseOf(const std::optional<std::string>& xdgRuntimeDir) {
    if (xdgRuntimeDir) return *xdgRuntimeDir;
    return privateTmpFolderName();
}
std::filesystem::path runtimeBase() { return runtimeBaseOf(environmentPath("XDG_RUNTIME_DIR")); }

// The same folder named two ways ("/run/user/1000/" and "/run/user/1000", or a link).
bool sameFolder(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (a.lexically_normal() / "" == b.lexically_normal() / "") return true;
    std::error_code error;
    return std::filesystem::equivalent(a, b, error);
}

} // namespace

std::filesystem::path dataRoot() {
    if (auto root = environmentValue("KORAVELTRA_DATA_DIR")) return *root;
    if (auto xdg = environmentPath("XDG_DATA_HOME")) return *xdg;
    const std::string home = homeDir();
    if (home.empty()) return {};
    return home + ".local/share";
}

std::filesystem::path workingFolder() {
    std::filesystem::path root = dataRoot();
    if (root.empty()) return {};
    return root / kProgramFolderName;
}

std::filesystem::path sysconfDir() {
    if (auto dir = environmentValue("KORAVELTRA_SYSCONF_DIR")) return *dir;
    return "/etc";
}

std::string userTempDir() {
    // Never the shared /tmp itself: what the programs find there could come from anyone.
    if (auto dir = environmentPath("XDG_RUNTIME_DIR"); dir && isUsableFolder(*dir))
        return withTrailingSlash(*dir);
    const std::filesystem::path own = privateTempFolder();
    if (own.empty()) return {};
    return withTrailingSlash(own.string());
}

std::filesystem::path runtimeDir() {
    if (runtimeFolderFault(true)) return {};
    return runtimeBase() / kProgramFolderName;
}

bool sharesRuntimeFolder(pid_t pid) {
    const auto environment = processEnvironment(pid);
    if (!environment) return true;
    // As environmentPath reads it: unset, empty or relative counts as unset.
    std::optional<std::string> xdg;
    constexpr std::string_view kName = "XDG_RUNTIME_DIR=";
    for (const std::string& entry : *environment) {
        if (!entry.starts_with(kName)) continue;
        xdg = entry.substr(kName.size()); // the first one, as getenv finds it
        break;
    }
    if (xdg && (xdg->empty() || xdg->front() != '/')) xdg.reset();
    return sameFolder(runtimeBaseOf(xdg), runtimeBase());
}

std::optional<FolderFault> runtimeFolderFault(bool make) {
    const std::filesystem::path base = runtimeBase();
    if (!environmentPath("XDG_RUNTIME_DIR")) {
        if (auto fault = privateFolderFault(base, make)) return fault;
    }
    struct stat info {};
    if (!make && lstat(base.c_str(), &info) != 0) return std::nullopt; // nothing made yet
    return privateFolderFault(base / kProgramFolderName, make);
}

std::string FolderFault::text() const {
    return "the private folder " + folder.string() + " " + problem + "; " + remedy;
}

std::filesystem::path userConfigDir() {
    if (auto xdg = environmentPath("XDG_CONFIG_HOME")) return std::filesystem::path(*xdg) / kProgramFolderName;
    const std::string home = homeDir();
    if (home.empty()) return {};
    return std::filesystem::path(home) / ".config" / kProgramFolderName;
}

std::filesystem::path programFolder() {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return exe.parent_path();
}

std::filesystem::path desktopDir() {
    if (auto dir = environmentValue("XDG_DESKTOP_DIR")) return *dir;
    if (auto answer = runAndCaptureOutput({"xdg-user-dir", "DESKTOP"})) {
        while (!answer->empty() && (answer->back() == '\n' || answer->back() == '\r')) answer->pop_back();
        if (!answer->empty() && answer->front() == '/') return *answer;
    }
    const std::string home = homeDir();
    if (home.empty()) return {};
    return home + "Desktop";
}

std::string homeDir() {
    if (auto home = environmentValue("HOME")) return withTrailingSlash(*home);
    if (auto entry = passwordEntry(); entry && !entry->home.empty()) return withTrailingSlash(entry->home);
    return {};
}

std::filesystem::path dumpDir() {
    if (auto dir = environmentValue("KORAVELTRA_DUMP_DIR")) return *dir;
    std::filesystem::path state;
    if (auto xdg = environmentPath("XDG_STATE_HOME")) {
        state = *xdg;
    } else {
        const std::string home = homeDir();
        if (home.empty()) return {};
        state = home + ".local/state";
    }
    const std::filesystem::path folder = state / kProgramFolderName / "dumps";
    // Dumps hold memory contents: the folder is the user's alone.
    if (!makePrivateFolder(folder) || !ensureOwnedPrivateFolder(folder)) return {};
    return folder;
}

std::filesystem::path pkcs11Dir() {
    if (auto dir = environmentValue("KORAVELTRA_PKCS11_DIR")) return *dir;
    return "/usr/lib/x86_64-linux-gnu/pkcs11/";
}

std::filesystem::path privateLockDir() {
    if (auto dir = environmentValue("KORAVELTRA_LOCK_DIR")) return *dir;
    return runtimeDir();
}

std::string userName() {
    if (auto entry = passwordEntry(); entry && !entry->name.empty()) return entry->name;
    if (auto user = environmentValue("USER")) return *user;
    return std::to_string(geteuid());
}

} // namespace kora::platform
