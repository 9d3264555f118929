#include "com/ClassRegistry.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/Files.h"
#include "platform/Folders.h"

namespace kora::com {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kRegistryFileMode = 0644; // no secret in it; every user's programs read it

constexpr std::string_view kRegistryHeader =
    "# COM class registry: written by the components' DllRegisterServer, read by CoCreateInstance.\n"
    "# One class per line, fields separated by a TAB:\n"
    "# {CLSID}\tLibrary\tProgID\tVersionIndependentProgID\tThreadingModel\tTypeLib\tTypeLibVersion\n";

std::vector<std::string_view> splitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) return fields;
        line.remove_prefix(tab + 1);
    }
}

// The entry of one line; nothing for comments, blank and invalid lines.
std::optional<ComClassEntry> parseLine(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') return std::nullopt;
    const auto fields = splitFields(line);
    auto field = [&fields](std::size_t index) {
        return index < fields.size() ? std::string(fields[index]) : std::string();
    };
    const auto clsid = parseGuid(fields[0]);
    if (!clsid || field(1).empty()) return std::nullopt;
    ComClassEntry entry;
    entry.clsid = *clsid;
    entry.library = field(1);
    entry.progId = field(2);
    entry.versionIndependentProgId = field(3);
    entry.threadingModel = field(4);
    if (fields.size() > 5) entry.typeLib = parseGuid(fields[5]);
    entry.typeLibVersion = field(6);
    return entry;
}

// Calls `visit(line, entry)` for every line of the text (entry empty for lines that are
// not classes); the line excludes its line feed.
template <class Visit> void forEachLine(std::string_view text, Visit visit) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        visit(line, parseLine(line));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

bool fieldIsWritable(std::string_view field) noexcept {
    return field.find_first_of("\t\r\n") == std::string_view::npos;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// An exclusive flock on the registry's folder for one read-modify-write, so two
// registrations at once do not lose one another's line. Taken on the folder rather than a
// lock file so that nothing extra is left in the program folder. Best effort: where the
// folder cannot be locked, the update goes ahead unlocked.
class FolderLock {
  public:
    explicit FolderLock(const fs::path& folder) noexcept
        : fd_(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ >= 0) {
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_); // closing drops the flock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

  private:
    int fd_;
};

// The registry's current text: empty when the file does not exist yet; nothing when it
// exists but cannot be read.
std::optional<std::string> readRegistryText(const fs::path& registryPath) {
    std::error_code error;
    const bool exists = fs::exists(registryPath, error);
    if (error) return std::nullopt;
    if (!exists) return std::string();
    return platform::readWholeFile(registryPath);
}

// Rewrites the registry: every line kept, except lines of `clsid`; the first of those is
// replaced by `replacement` when given (appended when there was none). Reports through
// `found` whether a line of the class was there.
HRESULT rewriteRegistry(const fs::path& registryPath, const CLSID& clsid, const std::string* replacement,
                        bool& found) {
    FolderLock lock(registryPath.parent_path());
    const auto text = readRegistryText(registryPath);
    if (!text) return REGDB_E_READREGDB;

    std::string updated;
    updated.reserve(text->size() + (replacement ? replacement->size() + 1 : 0));
    if (text->empty()) updated = kRegistryHeader;
    found = false;
    forEachLine(*text, [&](std::string_view line, const std::optional<ComClassEntry>& entry) {
        if (entry && entry->clsid == clsid) {
            if (!found && replacement) updated.append(*replacement).push_back('\n');
            found = true;
            return;
        }
        updated.append(line).push_back('\n');
    });
    if (!found && replacement) updated.append(*replacement).push_back('\n');
    if (!found && !replacement) return S_FALSE; // nothing to remove: leave the file alone
    if (!platform::writeFileAtomically(registryPath, updated, kRegistryFileMode)) return REGDB_E_WRITEREGDB;
    return S_OK;
}

std::vector<ComClassEntry> readEntries(const fs::path& registryPath) {
    const auto text = platform::readWholeFile(registryPath);
    if (!text) return {};
    return parseComRegistry(*text);
}

} // namespace

fs::path comRegistryPath() {
    // Only an absolute path counts: a relative one would depend on the working folder.
    if (const char* value = std::getenv(kComRegistryEnvironment); value != nullptr && value[0] == '/')
        return value;
    return platform::programFolder() / kComRegistryFileName;
}

std::vector<ComClassEntry> parseComRegistry(std::string_view text) {
    std::vector<ComClassEntry> entries;
    forEachLine(text, [&entries](std::string_view, const std::optional<ComClassEntry>& entry) {
        if (entry) entries.push_back(*entry);
    });
    return entries;
}

std::string formatComRegistryLine(const ComClassEntry& entry) {
    std::string line = formatGuid(entry.clsid);
    for (const std::string* field :
         {&entry.library, &entry.progId, &entry.versionIndependentProgId, &entry.threadingModel}) {
        line += '\t';
        line += *field;
    }
    line += '\t';
    if (entry.typeLib) line += formatGuid(*entry.typeLib);
    line += '\t';
    line += entry.typeLibVersion;
    return line;
}

fs::path resolveLibraryPath(const ComClassEntry& entry, const fs::path& registryPath) {
    fs::path library(entry.library);
    if (!library.is_absolute()) library = registryPath.parent_path() / library;
    // Always a path with a folder: dlopen searches the system's library folders for a
    // bare file name, and a registered class must never load a library found there.
    std::error_code error;
    fs::path absolute = fs::absolute(library, error);
    return (error ? library : absolute).lexically_normal();
}

HRESULT registerComClass(const ComClassEntry& entry) {
    return registerComClass(entry, comRegistryPath());
}

HRESULT registerComClass(const ComClassEntry& entry, const fs::path& registryPath) {
    if (entry.clsid == CLSID_NULL || entry.library.empty()) return E_INVALIDARG;
    for (const std::string* field : {&entry.library, &entry.progId, &entry.versionIndependentProgId,
                                     &entry.threadingModel, &entry.typeLibVersion})
        if (!fieldIsWritable(*field)) return E_INVALIDARG;
    const std::string line = formatComRegistryLine(entry);
    bool found = false;
    return rewriteRegistry(registryPath, entry.clsid, &line, found);
}

HRESULT unregisterComClass(const CLSID& clsid) {
    return unregisterComClass(clsid, comRegistryPath());
}

HRESULT unregisterComClass(const CLSID& clsid, const fs::path& registryPath) {
    bool found = false;
    return rewriteRegistry(registryPath, clsid, nullptr, found);
}

std::optional<ComClassEntry> lookupComClass(const CLSID& clsid) {
    return lookupComClass(clsid, comRegistryPath());
}

std::optional<ComClassEntry> lookupComClass(const CLSID& clsid, const fs::path& registryPath) {
    std::optional<ComClassEntry> found;
    for (auto& entry : readEntries(registryPath))
        if (entry.clsid == clsid) found = std::move(entry);
    return found;
}

std::optional<CLSID> lookupProgId(std::string_view progId) {
    return lookupProgId(progId, comRegistryPath());
}

std::optional<CLSID> lookupProgId(std::string_view progId, const fs::path& registryPath) {
    if (progId.empty()) return std::nullopt;
    std::optional<CLSID> found;
    for (const auto& entry : readEntries(registryPath))
        if (equalsIgnoringAsciiCase(entry.progId, progId) ||
            equalsIgnoringAsciiCase(entry.versionIndependentProgId, progId))
            found = entry.clsid;
    return found;
}

} // namespace kora::com
