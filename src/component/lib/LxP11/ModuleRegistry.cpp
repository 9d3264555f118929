// The loaded drivers of the process, one module per library file: several contexts (one
// per page) share one driver, so one page's temporary session never ends another's. The
// registry only finds and makes modules; each module keeps its own state (P11Module.h).
// A driver's library stays loaded once loaded.
#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "LxP11/LxP11Codes.h"
#include "component/ComponentCodes.h"
#include "P11Call.h"
#include "P11Module.h"

namespace kora::p11 {
namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::unique_ptr<P11Module>> modules;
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
    auto library = platform::DynamicLibrary::load(path);
    if (!library) {
        LX_LOG_ERROR("LoadLibrary '%s' %s", path.c_str(), library.error().c_str());
        return kDriverNotLoadable;
    }
    const auto it = std::find_if(r.modules.begin(), r.modules.end(), [&library](const auto& m) {
        return m->libraryHandle() == library.handle();
    });
    if (it != r.modules.end()) {
        *module = it->get();
        return 0;
    }
    std::unique_ptr<P11Module> fresh;
    if (const int code = P11Module::load(std::move(library), path, &fresh); code != 0) return code;
    r.modules.push_back(std::move(fresh));
    *module = r.modules.back().get();
    return 0;
}

} // namespace

void renewKeptDrivers() noexcept {
    auto& r = registry();
    std::lock_guard guard(r.mutex);
    for (const auto& module : r.modules)
        module->renewIfKept();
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
