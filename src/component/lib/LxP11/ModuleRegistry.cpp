// The loaded drivers of the process, one module per library file: several contexts (one
// per page) share one driver, so one page's temporary session never ends another's. The
// registry only finds and makes modules; each module keeps its own state (P11Module.h).
// A driver's module stays once made. The same file under another name (a link, a
// relative path) is the same driver: files are told apart by device and inode, names the
// file system does not know (a bare name the loader looks up) by the name itself.
#include <algorithm>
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
    std::string name; // when the file system does not know it
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity identityOf(const std::string& path) {
    struct stat file {};
    if (stat(path.c_str(), &file) == 0) return {file.st_dev, file.st_ino, {}};
    return {0, 0, path};
}

struct Entry {
    FileIdentity identity;
    std::unique_ptr<P11Module> module;
};

struct Registry {
    std::mutex mutex;
    std::vector<Entry> modules;
};

// Never destroyed: the drivers stay loaded to the end of the process, and nothing of
// them runs while the process exits.
Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

// The module of the file, made on its first load. The same file loaded under another name
// is the same driver; the module keeps its own reference to the library, this one goes
// with `library`.
int findOrLoad(const std::string& path, P11Module** module) {
    auto& r = registry();
    std::lock_guard guard(r.mutex);
    FileIdentity identity = identityOf(path);
    const auto it = std::find_if(r.modules.begin(), r.modules.end(),
                                 [&identity](const Entry& e) { return e.identity == identity; });
    if (it != r.modules.end()) {
        *module = it->module.get();
        return 0;
    }
    std::unique_ptr<P11Module> fresh;
    if (driversInChildProcesses()) {
        if (const int code = P11Module::start(path, &fresh); code != 0) return code;
    } else {
        auto library = platform::DynamicLibrary::load(path);
        if (!library) {
            LX_LOG_ERROR("LoadLibrary '%s' %s", path.c_str(), library.error().c_str());
            return kDriverNotLoadable;
        }
        if (const int code = P11Module::load(std::move(library), path, &fresh); code != 0) return code;
    }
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
