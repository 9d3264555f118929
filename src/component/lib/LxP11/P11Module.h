#pragma once
// One loaded driver: its library handle, its entry points and the lock that serialises
// every call into it. Shared by all contexts of the process that load the same library;
// the process-wide count lives in ModuleRegistry.cpp.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "LxP11/LxXP11.h"
#include "platform/DynamicLibrary.h"

namespace kora::p11 {

// The optional vendor exports; their arguments are the driver's business.
using VendorFunction = CK_RV (*)(...);

struct P11Module {
    platform::DynamicLibrary library;
    std::string path;
    CK_FUNCTION_LIST functions{};
    VendorFunction loginBegin = nullptr;
    VendorFunction loginNext = nullptr;
    VendorFunction loginEnd = nullptr;
    VendorFunction setUserInfo = nullptr;
    std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
    // Every slot is a hardware reader: the card checks its PIN itself and the driver
    // follows the cards, so the driver stays initialised between calls.
    std::atomic<bool> keepInitialized{false};
    // The slots that this initialisation of the driver showed as hardware readers, so their
    // information is not asked again at every call (guarded by `lock`; forgotten when the
    // driver is finalised).
    std::vector<CK_SLOT_ID> hardwareSlots;
};

// Loads the library (or joins the one already loaded from the same file) and initialises
// it when it is not. The returned reference lets go on destruction: the last one
// finalises the driver unless it keeps it initialised; the library stays loaded. 0 or a mapped code; 9110 the file does not load.
[[nodiscard]] int acquireModule(const std::string& path, std::shared_ptr<P11Module>* module) noexcept;

// LxXP11_RenewKeptDrivers.
void renewKeptDrivers() noexcept;

} // namespace kora::p11
