#include "platform/Processes.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Files.h"

namespace kora::platform {
namespace {

// The kernel keeps at most this many characters of a program name in comm.
constexpr std::size_t kCommLength = 15;

struct CloseDir {
    void operator()(DIR* dir) const noexcept { closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, CloseDir>;

std::string lowerCase(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The name as it is compared: lower case, without a ".exe" suffix.
std::string wantedName(std::string_view name) {
    std::string wanted = lowerCase(name);
    if (endsWith(wanted, ".exe")) wanted.resize(wanted.size() - 4);
    return wanted;
}

std::optional<pid_t> pidOf(const char* entryName) {
    if (*entryName == '\0') return std::nullopt;
    long value = 0;
    for (const char* p = entryName; *p; ++p) {
        if (*p < '0' || *p > '9' || value > 0x3fffffff) return std::nullopt;
        value = value * 10 + (*p - '0');
    }
    return static_cast<pid_t>(value);
}

bool commMatches(const std::filesystem::path& processFolder, const std::string& wanted) {
    auto comm = readWholeFile(processFolder / "comm");
    if (!comm) return false;
    while (!comm->empty() && comm->back() == '\n') comm->pop_back();
    const std::string name = lowerCase(*comm);
    if (name == wanted) return true;
    return name.size() == kCommLength && wanted.size() > kCommLength && wanted.starts_with(name);
}

bool exeMatches(const std::filesystem::path& processFolder, const std::string& wanted) {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink(processFolder / "exe", error);
    if (error) return false;
    std::string name = exe.filename().string();
    // A program whose file was replaced or removed while it runs.
    constexpr std::string_view deleted = " (deleted)";
    if (endsWith(name, deleted)) name.resize(name.size() - deleted.size());
    return lowerCase(name) == wanted;
}

// A process of the user that has not ended. Its status names its real and effective
// uid, which stay right where the folder's owner does not (the kernel gives the folder of
// a process that is not dumpable to root), and its state (Z: ended, waiting for its
// parent to collect it). Without a status (a hand-made folder) the folder's owner counts.
// The process may end at any moment; what cannot be read just skips it.
bool ownLiveProcess(const std::filesystem::path& processFolder, uid_t self) {
    const auto status = readWholeFile(processFolder / "status");
    if (!status) {
        struct stat info{};
        return stat(processFolder.c_str(), &info) == 0 && info.st_uid == self;
    }
    bool uidSeen = false;
    std::string_view rest(*status);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.starts_with("State:")) {
            const std::size_t state = line.find_first_not_of(" \t", 6);
            if (state == std::string_view::npos || line[state] == 'Z' || line[state] == 'X') return false;
        } else if (line.starts_with("Uid:")) {
            unsigned long real = 0, effective = 0;
            if (std::sscanf(std::string(line).c_str(), "Uid: %lu %lu", &real, &effective) != 2) return false;
            if (real != self || effective != self) return false;
            uidSeen = true;
        }
    }
    return uidSeen;
}

} // namespace

std::optional<std::vector<std::string>> processEnvironment(pid_t pid) {
    const auto text = readWholeFile("/proc/" + std::to_string(pid) + "/environ");
    if (!text) return std::nullopt;
    std::vector<std::string> entries;
    for (std::size_t at = 0; at < text->size();) {
        std::size_t end = text->find('\0', at);
        if (end == std::string::npos) end = text->size();
        if (end > at) entries.emplace_back(*text, at, end - at);
        at = end + 1;
    }
    return entries;
}

std::optional<std::vector<pid_t>> findProcessesByNameIn(const std::filesystem::path& procRoot,
                                                        std::string_view name) {
    DirPtr dir(opendir(procRoot.c_str()));
    if (!dir) return std::nullopt;
    const std::string wanted = wantedName(name);
    std::vector<pid_t> found;
    if (wanted.empty()) return found;
    const uid_t self = geteuid();
    while (const dirent* entry = readdir(dir.get())) {
        const auto pid = pidOf(entry->d_name);
        if (!pid) continue;
        const std::filesystem::path processFolder = procRoot / entry->d_name;
        if (!commMatches(processFolder, wanted) && !exeMatches(processFolder, wanted)) continue;
        if (ownLiveProcess(processFolder, self)) found.push_back(*pid);
    }
    return found;
}

std::vector<pid_t> findProcessesByName(std::string_view name) {
    return findProcessesByNameIn("/proc", name).value_or(std::vector<pid_t>{});
}

bool isProcessRunning(std::string_view name) { return !findProcessesByName(name).empty(); }

int killProcessesByName(std::string_view name) {
    const pid_t self = getpid();
    int signalled = 0;
    for (const pid_t pid : findProcessesByName(name)) {
        if (pid != self && kill(pid, SIGKILL) == 0) ++signalled;
    }
    return signalled;
}

} // namespace kora::platform
