// Library contexts: loading a driver into one, the slot list and the current slot, and
// letting the driver go again.
#include <algorithm>
#include <cstring>

#include "LxP11/DriverList.h"
#include "LxP11/LxP11Codes.h"
#include "component/ComponentCodes.h"
#include "P11Call.h"
#include "P11Module.h"

namespace {

using kora::p11::LibraryContext;

// Room for the slot list at the first ask; a driver with more slots says how many.
constexpr CK_ULONG kSlotRoom = 16;

// The slots with a token, in one call to the driver where they fit (some drivers ask
// every reader for its card at each listing, which takes milliseconds).
CK_RV listSlots(const CK_FUNCTION_LIST& f, std::vector<CK_SLOT_ID>& slots) {
    slots.assign(kSlotRoom, 0);
    CK_ULONG count = kSlotRoom;
    CK_RV listed = f.C_GetSlotList(CK_TRUE, slots.data(), &count);
    // Too many for the room: the number is asked (not every driver says it with
    // CKR_BUFFER_TOO_SMALL), and the list again; tokens may come in between.
    for (int tries = 0; tries < 3 && (listed == CKR_BUFFER_TOO_SMALL || (listed == CKR_OK && count > slots.size()));
         ++tries) {
        listed = f.C_GetSlotList(CK_TRUE, nullptr, &count);
        if (listed != CKR_OK) break;
        slots.assign(count, 0);
        listed = f.C_GetSlotList(CK_TRUE, slots.data(), &count);
    }
    if (listed == CKR_OK) slots.resize(std::min<std::size_t>(count, slots.size()));
    return listed;
}

// Whether every slot is a hardware reader. A slot once seen as one is not asked again
// while the driver stays initialised.
bool allHardwareReaders(const CK_FUNCTION_LIST& f, const std::vector<CK_SLOT_ID>& slots,
                        std::vector<CK_SLOT_ID>& knownHardware) {
    if (f.C_GetSlotInfo == nullptr) return false;
    for (const CK_SLOT_ID slot : slots) {
        if (std::find(knownHardware.begin(), knownHardware.end(), slot) != knownHardware.end()) continue;
        CK_SLOT_INFO info{};
        if (f.C_GetSlotInfo(slot, &info) != CKR_OK || (info.flags & CKF_HW_SLOT) == 0) return false;
        knownHardware.push_back(slot);
    }
    return true;
}

int readSlotList(LibraryContext& context) {
    auto& f = context.module->functions;
    std::lock_guard guard(*context.lock);
    std::vector<CK_SLOT_ID> slots;
    CK_RV listed = listSlots(f, slots);
    if (listed == CKR_CRYPTOKI_NOT_INITIALIZED) {
        // Another user of the driver in this process finalised it: it is initialised again
        // for this call (the sessions opened before are gone with the other user's act).
        LX_LOG_WARNING("the driver was finalised elsewhere in the process; initialising it again");
        context.module->hardwareSlots.clear();
        if (const CK_RV rv = f.C_Initialize(nullptr); rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED)
            return KV_P11_RESULT("C_Initialize", rv);
        listed = listSlots(f, slots);
    }
    if (listed != CKR_OK) return KV_P11_RESULT("C_GetSlotList", listed);
    if (slots.empty()) return KV_P11_RESULT("C_GetSlotList", CKR_TOKEN_NOT_PRESENT);
    context.module->keepInitialized = allHardwareReaders(f, slots, context.module->hardwareSlots);
    context.slotCount = static_cast<CK_ULONG>(slots.size());
    context.slots = std::move(slots);
    return 0;
}

// Replaces the trailing blanks (or other padding) of a fixed-width text field by zero bytes.
void trimField(unsigned char* field, std::size_t size, unsigned char padding) {
    while (size > 0 && (field[size - 1] == padding || field[size - 1] == '\0'))
        field[--size] = '\0';
}

void clearContext(LibraryContext& context) {
    context.slots.clear();
    context.slotCount = 0;
    context.currentSlot = 0;
    context.module.reset();
    context.lock.reset();
}

} // namespace

int LxXP11_MTInit(LibraryContext* context, const char* fileName) noexcept {
    if (context == nullptr || fileName == nullptr) {
        KV_LOG_NULL_PARAMETER(context == nullptr ? "context" : "fileName");
        return kora::component::kBadArgument;
    }
    try {
        clearContext(*context);
        std::shared_ptr<kora::p11::P11Module> module;
        if (const int code = kora::p11::acquireModule(fileName, &module); code != 0) return code;
        context->module = std::move(module);
        context->lock = context->module->lock;
        if (const int code = readSlotList(*context); code != 0) {
            LX_LOG_ERROR("C_Initialize %X", code);
            clearContext(*context);
            return code;
        }
        return 0;
    } catch (...) {
        clearContext(*context);
        KV_LOG_ALLOCATION_FAILURE();
        return kora::component::kOutOfMemory;
    }
}

int LxXP11_Final(LibraryContext* context) noexcept {
    if (context == nullptr) return 0;
    clearContext(*context);
    return 0;
}

void LxXP11_RenewKeptDrivers() noexcept { kora::p11::renewKeptDrivers(); }

int LxXP11_LoadDriverFromList(LibraryContext* context) noexcept {
    if (context == nullptr) {
        KV_LOG_NULL_PARAMETER("context");
        return kora::component::kBadArgument;
    }
    try {
        int code = kora::p11::kDriverNotLoadable;
        for (const std::string& path : kora::p11::driverList()) {
            code = LxXP11_MTInit(context, path.c_str());
            LX_LOG_NORMAL("LxXP11_MTInit '%s' %d", path.c_str(), code);
            if (code == 0) break;
            LxXP11_Final(context);
            if (code == kora::p11::kFunctionFailed) code = kora::p11::kTokenNotPresent;
        }
        if (code != 0) return code;
        if (context->slotCount > 1) {
            const auto index = static_cast<CK_ULONG>(kora::p11::readerSlotIndex());
            if (const int slotCode = LxXP11_SetCurrentSlot(context, index); slotCode != 0) {
                LxXP11_Final(context);
                return slotCode;
            }
        }
        return 0;
    } catch (...) {
        KV_LOG_ALLOCATION_FAILURE();
        return kora::component::kOutOfMemory;
    }
}

int LxXP11_SetCurrentSlot(LibraryContext* context, CK_ULONG index) noexcept {
    if (context == nullptr) {
        KV_LOG_NULL_PARAMETER("context");
        return kora::component::kBadArgument;
    }
    if (context->slotCount == 0 || index >= context->slotCount) {
        LX_LOG_ERROR("slot index %lu of %lu", index, context->slotCount);
        return kora::p11::kSlotOutOfRange;
    }
    context->currentSlot = index;
    return 0;
}

int LxXP11_GetSlotInfo(LibraryContext* context, std::vector<CK_SLOT_INFO>* infos) noexcept {
    if (context == nullptr || infos == nullptr) {
        KV_LOG_NULL_PARAMETER(context == nullptr ? "context" : "infos");
        return kora::component::kBadArgument;
    }
    if (!context->module) return kora::p11::kNoDriverLoaded;
    try {
        std::vector<CK_SLOT_INFO> result(context->slots.size());
        std::lock_guard guard(*context->lock);
        for (std::size_t i = 0; i < result.size(); ++i) {
            if (const CK_RV rv = context->module->functions.C_GetSlotInfo(context->slots[i], &result[i]);
                rv != CKR_OK)
                return KV_P11_RESULT("C_GetSlotInfo", rv);
            trimField(result[i].slotDescription, sizeof result[i].slotDescription, ' ');
            trimField(result[i].manufacturerID, sizeof result[i].manufacturerID, ' ');
        }
        *infos = std::move(result);
        return 0;
    } catch (...) {
        KV_LOG_ALLOCATION_FAILURE();
        return kora::component::kOutOfMemory;
    }
}

int LxXP11_GetTokenInfo(LibraryContext* context, CK_TOKEN_INFO* info) noexcept {
    if (context == nullptr || info == nullptr) {
        KV_LOG_NULL_PARAMETER(context == nullptr ? "context" : "info");
        return kora::component::kBadArgument;
    }
    if (!context->module || context->currentSlot >= context->slots.size()) return kora::p11::kNoDriverLoaded;
    std::lock_guard guard(*context->lock);
    if (const CK_RV rv =
            context->module->functions.C_GetTokenInfo(context->slots[context->currentSlot], info);
        rv != CKR_OK)
        return KV_P11_RESULT("C_GetTokenInfo", rv);
    trimField(info->label, sizeof info->label, ' ');
    trimField(info->manufacturerID, sizeof info->manufacturerID, ' ');
    trimField(info->model, sizeof info->model, ' ');
    trimField(info->serialNumber, sizeof info->serialNumber, ' ');
    trimField(info->utcTime, sizeof info->utcTime, '0');
    return 0;
}
