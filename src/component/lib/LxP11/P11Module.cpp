// The life of one loaded driver: its function list, initialisation and finalisation as
// contexts come and go, its slot list, and whether it stays initialised between calls.
// A driver whose slots are all hardware readers stays initialised (the card checks the
// PIN and the driver follows card changes); any other is finalised when its last context
// lets go and initialised again at the next call, which gives it a fresh view of its
// tokens (a soft token's driver keeps what another program changed, such as its PIN, out
// of sight until then) without loading the library anew.
#include <algorithm>
#include <functional>

#include "LxP11/DriverHost.h"

#include "DriverChild.h"
#include "LxP11/LxP11Codes.h"
#include "P11Call.h"
#include "P11Module.h"
#include "component/ComponentCodes.h"

namespace kora::p11 {
namespace {

// Room for the slot list at the first ask; a driver with more slots says how many.
constexpr CK_ULONG kSlotRoom = 16;

CK_RV vendorNotSupported(...) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}

VendorFunction vendorExport(platform::DynamicLibrary& library, const char* name) {
    void* symbol = library.symbol(name);
    return symbol ? reinterpret_cast<VendorFunction>(symbol) : vendorNotSupported;
}

// The slots with a token, in one call to the driver where they fit (some drivers ask
// every reader for its card at each listing, which takes milliseconds).
CK_RV listSlots(const CK_FUNCTION_LIST& f, std::vector<CK_SLOT_ID>& slots) {
    slots.assign(kSlotRoom, 0);
    CK_ULONG count = kSlotRoom;
    CK_RV listed = f.C_GetSlotList(CK_TRUE, slots.data(), &count);
    // Too many for the room: the number is asked (not every driver says it with
    // CKR_BUFFER_TOO_SMALL), and the list again; tokens may come in between.
    for (int tries = 0;
         tries < 3 && (listed == CKR_BUFFER_TOO_SMALL || (listed == CKR_OK && count > slots.size()));
         ++tries) {
        listed = f.C_GetSlotList(CK_TRUE, nullptr, &count);
        if (listed != CKR_OK) break;
        slots.assign(count, 0);
        listed = f.C_GetSlotList(CK_TRUE, slots.data(), &count);
    }
    if (listed == CKR_OK) slots.resize(std::min<std::size_t>(count, slots.size()));
    return listed;
}

} // namespace

int P11Module::load(platform::DynamicLibrary library, const std::string& path,
                    std::unique_ptr<P11Module>* out) {
    std::unique_ptr<P11Module> module(new P11Module);
    module->library_ = std::move(library);
    module->path_ = path;
    const auto getFunctionList = module->library_.function<CK_C_GetFunctionList>("C_GetFunctionList");
    CK_RV rv = CKR_OK;
    CK_FUNCTION_LIST_PTR list = nullptr;
    if (getFunctionList == nullptr)
        rv = CKR_FUNCTION_NOT_SUPPORTED;
    else if (getFunctionList(&list) != CKR_OK || list == nullptr || list->C_Initialize == nullptr ||
             list->C_Finalize == nullptr)
        rv = CKR_FUNCTION_FAILED;
    if (rv != CKR_OK) return KV_P11_RESULT("LxXP11_LoadLibraryProcessByFuncList", rv);
    module->functions_ = *list;
    module->vendor_.loginBegin = vendorExport(module->library_, "C_LoginBegin");
    module->vendor_.loginNext = vendorExport(module->library_, "C_LoginNext");
    module->vendor_.loginEnd = vendorExport(module->library_, "C_LoginEnd");
    module->vendor_.setUserInfo = vendorExport(module->library_, "C_Ext_SetUserInfo");
    *out = std::move(module);
    return 0;
}

int P11Module::start(const std::string& path, std::unique_ptr<P11Module>* out) {
    std::unique_ptr<P11Module> module(new P11Module);
    module->path_ = path;
    module->child_ = std::make_unique<DriverChild>(path);
    module->functions_ = forwardedCalls();
    const VendorFunction none = vendorNotSupported;
    module->vendor_ = VendorExports{none, none, none, none};
    DriverChild& child = *module->child_;
    // The module goes to the caller even when the driver does not start: its last
    // failure says why.
    *out = std::move(module);
    if (child.ensureStarted(false) != CKR_OK) {
        switch (child.hostStatus()) {
        case wire::HostStatus::notLoadable:
            LX_LOG_ERROR("LoadLibrary '%s' does not load", path.c_str());
            return kDriverNotLoadable;
        case wire::HostStatus::noFunctionList:
            return KV_P11_RESULT("LxXP11_LoadLibraryProcessByFuncList", CKR_FUNCTION_NOT_SUPPORTED);
        case wire::HostStatus::badFunctionList:
            return KV_P11_RESULT("LxXP11_LoadLibraryProcessByFuncList", CKR_FUNCTION_FAILED);
        case wire::HostStatus::loaded:
            break;
        }
        return KV_P11_RESULT("LxXP11_LoadLibraryProcessByFuncList", CKR_DEVICE_ERROR);
    }
    return 0;
}

int probeDriver(const std::string& path, const std::function<void(const CK_FUNCTION_LIST&)>& use,
                std::string* failure) {
    std::unique_ptr<P11Module> module;
    int code = P11Module::start(path, &module);
    if (code == 0) code = module->join();
    if (code == 0) {
        {
            const auto f = module->calls();
            use(*f.operator->());
        }
        module->leave();
    }
    if (failure != nullptr && module) *failure = module->lastDriverFailure();
    return code;
}

P11Module::~P11Module() = default;

void P11Module::abortCurrentCall() noexcept {
    if (child_) child_->abort();
}

std::string P11Module::lastDriverFailure() const {
    return child_ ? child_->lastFailure() : std::string();
}

bool P11Module::keypadSlot(const Calls& calls, CK_SLOT_ID slot) noexcept {
    const auto known = [slot](const std::vector<CK_SLOT_ID>& slots) {
        return std::find(slots.begin(), slots.end(), slot) != slots.end();
    };
    if (known(keypadSlots_)) return true;
    if (known(plainSlots_)) return false;
    CK_TOKEN_INFO info{};
    if (calls->C_GetTokenInfo(slot, &info) != CKR_OK) return false;
    try {
        const bool keypad = (info.flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0;
        (keypad ? keypadSlots_ : plainSlots_).push_back(slot);
        return keypad;
    } catch (...) {
        return (info.flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0;
    }
}

int P11Module::initializeLocked() {
    const CK_RV rv = functions_.C_Initialize(nullptr);
    if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) return KV_P11_RESULT("C_Initialize", rv);
    initialized_ = true;
    return 0;
}

void P11Module::finalizeLocked() {
    if (const CK_RV rv = functions_.C_Finalize(nullptr); rv != CKR_OK) LX_LOG_ERROR("C_Finalize %lX", rv);
    hardwareSlots_.clear();
    keypadSlots_.clear();
    plainSlots_.clear();
    initialized_ = false;
}

int P11Module::join() noexcept {
    std::lock_guard guard(mutex_);
    const CurrentChild current(child_.get());
    if (!initialized_)
        if (const int code = initializeLocked(); code != 0) return code;
    ++users_;
    return 0;
}

void P11Module::leave() noexcept {
    std::lock_guard guard(mutex_);
    const CurrentChild current(child_.get());
    if (--users_ > 0 || !initialized_ || keepInitialized_) return;
    finalizeLocked();
}

// A slot once seen as a hardware reader is not asked again while the driver stays
// initialised.
bool P11Module::allHardwareReadersLocked(const std::vector<CK_SLOT_ID>& slots) {
    if (functions_.C_GetSlotInfo == nullptr) return false;
    for (const CK_SLOT_ID slot : slots) {
        if (std::find(hardwareSlots_.begin(), hardwareSlots_.end(), slot) != hardwareSlots_.end()) continue;
        CK_SLOT_INFO info{};
        if (functions_.C_GetSlotInfo(slot, &info) != CKR_OK || (info.flags & CKF_HW_SLOT) == 0) return false;
        hardwareSlots_.push_back(slot);
    }
    return true;
}

int P11Module::tokenSlots(std::vector<CK_SLOT_ID>* slots) noexcept {
    try {
        std::lock_guard guard(mutex_);
        const CurrentChild current(child_.get());
        std::vector<CK_SLOT_ID> listed;
        CK_RV rv = listSlots(functions_, listed);
        if (rv == CKR_CRYPTOKI_NOT_INITIALIZED) {
            // Another user of the driver in this process finalised it: it is initialised
            // again for this call (the sessions opened before are gone with the other
            // user's act).
            LX_LOG_WARNING("the driver was finalised elsewhere in the process; initialising it again");
            hardwareSlots_.clear();
            keypadSlots_.clear();
            plainSlots_.clear();
            initialized_ = false;
            if (const int code = initializeLocked(); code != 0) return code;
            rv = listSlots(functions_, listed);
        }
        if (rv != CKR_OK) return KV_P11_RESULT("C_GetSlotList", rv);
        if (listed.empty()) return KV_P11_RESULT("C_GetSlotList", CKR_TOKEN_NOT_PRESENT);
        keepInitialized_ = allHardwareReadersLocked(listed);
        *slots = std::move(listed);
        return 0;
    } catch (...) {
        KV_LOG_ALLOCATION_FAILURE();
        return component::kOutOfMemory;
    }
}

void P11Module::renewIfKept() noexcept {
    std::lock_guard guard(mutex_);
    const CurrentChild current(child_.get());
    if (!initialized_ || !keepInitialized_) return;
    finalizeLocked();
    if (users_ == 0) {
        keepInitialized_ = false;
        return;
    }
    // Its users' sessions end here; their next calls find the driver initialised (or, when
    // that fails, logged, initialise it again themselves).
    (void)initializeLocked();
}

} // namespace kora::p11
