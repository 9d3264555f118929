// Loaded drivers of the process, counted per library: several contexts (one per page)
// share one driver, so only the first initialises it and only the last one to let go
// finalises it; one page's temporary session never ends another's. A driver's library
// stays loaded once loaded. A driver whose slots are all hardware readers stays
// initialised too (the card checks the PIN and the driver follows card changes); any
// other is initialised again at the next call, which gives it a fresh view of its tokens
// (a soft token's driver keeps what another program changed, such as its PIN, out of
// sight until then) without loading the library anew.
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

struct LoadedDriver {
    std::unique_ptr<P11Module> module;
    int users = 0;
    bool initialized = false;
};

// Recursive: a reference whose control block cannot be allocated is let go at once,
// while the registry is still locked.
struct Registry {
    std::recursive_mutex mutex;
    std::vector<LoadedDriver> drivers;
};

// Never destroyed: the drivers stay loaded to the end of the process, and nothing of
// them runs while the process exits.
Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

CK_RV vendorNotSupported(...) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}

VendorFunction vendorExport(platform::DynamicLibrary& library, const char* name) {
    void* symbol = library.symbol(name);
    return symbol ? reinterpret_cast<VendorFunction>(symbol) : vendorNotSupported;
}

// Entry points from the driver's function list and the optional vendor exports.
CK_RV takeFunctionList(P11Module& module) {
    void* symbol = module.library.symbol("C_GetFunctionList");
    if (symbol == nullptr) return CKR_FUNCTION_NOT_SUPPORTED;
    CK_FUNCTION_LIST_PTR list = nullptr;
    const auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(symbol);
    if (getFunctionList(&list) != CKR_OK || list == nullptr || list->C_Initialize == nullptr ||
        list->C_Finalize == nullptr)
        return CKR_FUNCTION_FAILED;
    module.functions = *list;
    module.loginBegin = vendorExport(module.library, "C_LoginBegin");
    module.loginNext = vendorExport(module.library, "C_LoginNext");
    module.loginEnd = vendorExport(module.library, "C_LoginEnd");
    module.setUserInfo = vendorExport(module.library, "C_Ext_SetUserInfo");
    return CKR_OK;
}

// Called with the registry locked, for a library that no other context uses.
int loadNewDriver(platform::DynamicLibrary library, const std::string& path, std::unique_ptr<P11Module>* out) {
    auto module = std::make_unique<P11Module>();
    module->library = std::move(library);
    module->path = path;
    if (const CK_RV rv = takeFunctionList(*module); rv != CKR_OK)
        return KV_P11_RESULT("LxXP11_LoadLibraryProcessByFuncList", rv);
    *out = std::move(module);
    return 0;
}

int initialize(LoadedDriver& driver) {
    if (driver.initialized) return 0;
    std::lock_guard driverGuard(*driver.module->lock);
    const CK_RV rv = driver.module->functions.C_Initialize(nullptr);
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) return KV_P11_RESULT("C_Initialize", rv);
    driver.initialized = true;
    return 0;
}

void releaseModule(P11Module* module) noexcept {
    auto& r = registry();
    std::lock_guard guard(r.mutex);
    const auto it = std::find_if(r.drivers.begin(), r.drivers.end(),
                                 [module](const LoadedDriver& d) { return d.module.get() == module; });
    if (it == r.drivers.end() || --it->users > 0 || !it->initialized || module->keepInitialized) return;
    std::lock_guard driverGuard(*module->lock);
    if (const CK_RV rv = module->functions.C_Finalize(nullptr); rv != CKR_OK) LX_LOG_ERROR("C_Finalize %lX", rv);
    module->hardwareSlots.clear();
    it->initialized = false;
}

} // namespace

void renewKeptDrivers() noexcept {
    auto& r = registry();
    std::lock_guard guard(r.mutex);
    for (auto& driver : r.drivers) {
        P11Module& module = *driver.module;
        if (!driver.initialized || !module.keepInitialized) continue;
        std::lock_guard driverGuard(*module.lock);
        if (const CK_RV rv = module.functions.C_Finalize(nullptr); rv != CKR_OK) LX_LOG_ERROR("C_Finalize %lX", rv);
        module.hardwareSlots.clear();
        driver.initialized = false;
        if (driver.users == 0) {
            module.keepInitialized = false;
            continue;
        }
        // Its users' sessions end here; their next calls find the driver initialised.
        const CK_RV rv = module.functions.C_Initialize(nullptr);
        if (rv == CKR_OK || rv == CKR_CRYPTOKI_ALREADY_INITIALIZED) driver.initialized = true;
        else LX_LOG_ERROR("C_Initialize %lX", rv);
    }
}

int acquireModule(const std::string& path, std::shared_ptr<P11Module>* module) noexcept {
    try {
        auto& r = registry();
        std::lock_guard guard(r.mutex);
        auto library = platform::DynamicLibrary::load(path);
        if (!library) {
            LX_LOG_ERROR("LoadLibrary '%s' %s", path.c_str(), library.error().c_str());
            return kDriverNotLoadable;
        }
        // The same file loaded under another name is the same driver; the registry keeps
        // its own reference, this one goes when `library` does.
        auto it = std::find_if(r.drivers.begin(), r.drivers.end(), [&library](const LoadedDriver& d) {
            return d.module->library.handle() == library.handle();
        });
        if (it == r.drivers.end()) {
            std::unique_ptr<P11Module> fresh;
            if (const int code = loadNewDriver(std::move(library), path, &fresh); code != 0) return code;
            r.drivers.push_back(LoadedDriver{std::move(fresh), 0, false});
            it = std::prev(r.drivers.end());
        }
        if (const int code = initialize(*it); code != 0) return code;
        ++it->users;
        // The deleter runs even when the control block cannot be allocated.
        module->reset(it->module.get(), releaseModule);
        return 0;
    } catch (...) {
        KV_LOG_ALLOCATION_FAILURE();
        return component::kOutOfMemory;
    }
}

} // namespace kora::p11
