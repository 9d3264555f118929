// The loaded drivers of the process, one module per library file: several contexts (one
// per page) share one driver, so one page's temporary session never ends another's. The
// registry only finds and makes modules; each module keeps its own state (P11Module.h).
// A driver's module stays once made. The same file under another name (a link, a bare
// name the loader finds in its folders) is the same driver: files are told apart by
// device and inode. A driver file that is not there, or that did not load as it is now,
// is refused without starting a process for it.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include <sys/stat.h>

#include "LxP11/DriverHost.h"
#include "LxP11/LxP11Codes.h"
#include "P11Call.h"
#include "P11Module.h"
#include "component/ComponentCodes.h"

namespace kora::p11 {
namespace {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::string name; // in process only: a name the file system does not know
    bool operator==(const FileIdentity&) const = default;
};

// The folders the dynamic loader searches for a bare name that no cache lists:
// LD_LIBRARY_PATH, then the system's library folders.
std::vector<std::string> loaderFolders() {
    std::vector<std::string> folders;
    if (const char* paths = std::getenv("LD_LIBRARY_PATH")) {
        std::string list = paths;
        for (std::size_t at = 0; at <= list.size();) {
            const std::size_t end = std::min(list.find(':', at), list.size());
            if (end > at) folders.push_back(list.substr(at, end - at));
            at = end + 1;
        }
    }
    for (const char* folder : {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib/aarch64-linux-gnu",
                               "/usr/lib/aarch64-linux-gnu", "/lib64", "/usr/lib64", "/lib", "/usr/lib"})
        folders.emplace_back(folder);
    return folders;
}

// The file the name loads, found as the loader finds it; false when there is none.
bool driverFile(const std::string& path, struct stat* file) {
    if (path.find('/') != std::string::npos) return stat(path.c_str(), file) == 0 && !S_ISDIR(file->st_mode);
    for (const std::string& folder : loaderFolders())
        if (stat((folder + "/" + path).c_str(), file) == 0 && !S_ISDIR(file->st_mode)) return true;
    return false;
}

struct Entry {
    FileIdentity identity;
    std::unique_ptr<P11Module> module;
};

// A driver file that did not load, as it was then.
struct Refused {
    FileIdentity identity;
    struct timespec changed;
    int code;
};

struct Registry {
    std::mutex mutex;
    std::vector<Entry> modules;
    std::vector<Refused> refused;
};

// A driver in its child process: the file's module, made and started at its first use.
int findOrStart(Registry& r, const std::string& path, P11Module** module) {
    struct stat file {};
    if (!driverFile(path, &file)) {
        LX_LOG_ERROR("LoadLibrary '%s' no such driver file", path.c_str());
        return kDriverNotLoadable;
    }
    FileIdentity identity{file.st_dev, file.st_ino, {}};
    const auto it = std::find_if(r.modules.begin(), r.modules.end(),
                                 [&identity](const Entry& e) { return e.identity == identity; });
    if (it != r.modules.end()) {
        *module = it->module.get();
        return 0;
    }
    const auto refused = std::find_if(r.refused.begin(), r.refused.end(), [&](const Refused& f) {
        return f.identity == identity && f.changed.tv_sec == file.st_mtim.tv_sec &&
               f.changed.tv_nsec == file.st_mtim.tv_nsec;
    });
    if (refused != r.refused.end()) return refused->code;
    std::unique_ptr<P11Module> fresh;
    if (const int code = P11Module::start(path, &fresh); code != 0) {
        // Only a file that is no driver is remembered; a driver whose process did not
        // start is tried again at the next call.
        if (code != kDriverFailed) r.refused.push_back(Refused{identity, file.st_mtim, code});
        return code;
    }
    r.modules.push_back(Entry{std::move(identity), std::move(fresh)});
    *module = r.modules.back().module.get();
    return 0;
}

// Never destroyed: the drivers stay loaded to the end of the process, and nothing of
// them runs while the process exits.
Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

// The module of the file, made on its first load. The same file loaded under another name
// is the same driver; in process, the module keeps its own reference to the library, this
// one goes with `library`.
int findOrLoad(const std::string& path, P11Module** module) {
    auto& r = registry();
    std::lock_guard guard(r.mutex);
    if (driversInChildProcesses()) return findOrStart(r, path, module);
    struct stat file {};
    FileIdentity identity =
        driverFile(path, &file) ? FileIdentity{file.st_dev, file.st_ino, {}} : FileIdentity{0, 0, path};
    const auto it = std::find_if(r.modules.begin(), r.modules.end(),
                                 [&identity](const Entry& e) { return e.identity == identity; });
    if (it != r.modules.end()) {
        *module = it->module.get();
        return 0;
    }
    std::unique_ptr<P11Module> fresh;
    auto library = platform::DynamicLibrary::load(path);
    if (!library) {
        LX_LOG_ERROR("LoadLibrary '%s' %s", path.c_str(), library.error().c_str());
        return kDriverNotLoadable;
    }
    if (const int code = P11Module::load(std::move(library), path, &fresh); code != 0) return code;
    r.modules.push_back(Entry{std::move(identity), std::move(fresh)});
    *module = r.modules.back().module.get();
    return 0;
}

} // namespace

void renewKeptDrivers() noexcept {
    auto& r = registry();
    std::lock_guard guard(r.mutex);
    for (const auto& entry : r.modules)
        entry.module->renewIfKept();
}

int acquireModule(const std::string& path, std::shared_ptr<P11Module>* module) noexcept {
    try {
        P11Module* found = nullptr;
        if (const int code = findOrLoad(path, &found); code != 0) return code;
        if (const int code = found->join(); code != 0) return code;
        // The deleter runs even when the control block cannot be allocated.
        module->reset(found, [](P11Module* m) { m->leave(); });
        return 0;
    } catch (...) {
        KV_LOG_ALLOCATION_FAILURE();
        return component::kOutOfMemory;
    }
}

} // namespace kora::p11
