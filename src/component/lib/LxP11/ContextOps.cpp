// Library contexts: a driver's module and its slot list taken into one, the current slot,
// slot and token information, and letting the driver go again.
#include <cstring>

#include "LxP11/DriverList.h"
#include "LxP11/LxP11Codes.h"
#include "P11Call.h"
#include "P11Module.h"
#include "component/ComponentCodes.h"

namespace {

using kora::p11::LibraryContext;

// Replaces the trailing blanks (or other padding) of a fixed-width text field by zero bytes.
void trimField(unsigned char* field, std::size_t size, unsigned char padding) {
    // Walks back from the end, zeroing padding and zero bytes until it meets another byte. For
    // example, "ACME" followed by four blanks (size 8) becomes "ACME" and four zero bytes. A size
    // of 0 changes nothing.
    while (size > 0 && (field[size - 1] == padding || field[size - 1] == '\0'))
        field[--size] = '\0';
}

// Returns the context to its fresh state: no slots, slot 0 and no module.
void clearContext(LibraryContext& context) {
    context.slots.clear();
    context.slotCount = 0;
    context.currentSlot = 0;
    context.module.reset();
}

} // namespace

int LxXP11_MTInit(LibraryContext* context, const char* fileName) noexcept {
    if (context == nullptr || fileName == nullptr) {
        KV_LOG_NULL_PARAMETER(context == nullptr ? "context" : "fileName");
        return kora::component::kBadArgument;
    }
    try {
        // Clearing first releases any earlier driver and means every failure below leaves an empty
        // context. Slots and module are stored only after both steps succeed.
        clearContext(*context);
        std::shared_ptr<kora::p11::P11Module> module;
        if (const int code = kora::p11::acquireModule(fileName, &module); code != 0) return code;
        std::vector<CK_SLOT_ID> slots;
        if (const int code = module->tokenSlots(&slots); code != 0) {
            LX_LOG_ERROR("C_Initialize %X", code);
            return code; // letting go of `module` finalises the driver unless others use it
        }
        // slotCount mirrors slots.size(), and LxXP11_SetCurrentSlot checks indexes against it.
        context->slotCount = static_cast<CK_ULONG>(slots.size());
        context->slots = std::move(slots);
        context->module = std::move(module);
        return 0;
    } catch (...) {
        // An exception may come after the context was partly filled, so it is cleared again.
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

void LxXP11_RenewKeptDrivers() noexcept {
    kora::p11::renewKeptDrivers();
}

// Tries each listed driver in order and stops at the first one that initialises. The code returned
// is the last candidate's, or kDriverNotLoadable when the list is empty.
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
            // Releasing after each failure gives the next candidate a cleared context.
            LxXP11_Final(context);
            // The mapping is applied per candidate, so if the last candidate fails with
            // kFunctionFailed the caller sees kTokenNotPresent.
            if (code == kora::p11::kFunctionFailed) code = kora::p11::kTokenNotPresent;
        }
        if (code != 0) return code;
        // With one slot the current slot stays 0. With several, the configured reader index picks
        // one, and an index out of range releases the driver again and returns the slot error.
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
    // Valid indexes run from 0 to slotCount - 1; with 2 slots, for example, index 2 is rejected,
    // and with no slots every index is.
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
        // The result is built apart and moved into *infos only after every slot has answered, so a
        // failing C_GetSlotInfo leaves the caller's vector as it was.
        std::vector<CK_SLOT_INFO> result(context->slots.size());
        const auto f = context->module->calls();
        for (std::size_t i = 0; i < result.size(); ++i) {
            if (const CK_RV rv = f->C_GetSlotInfo(context->slots[i], &result[i]); rv != CKR_OK)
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
    // A current slot beyond the slot list counts as no driver loaded.
    if (!context->module || context->currentSlot >= context->slots.size()) return kora::p11::kNoDriverLoaded;
    if (const CK_RV rv = context->module->calls()->C_GetTokenInfo(context->slots[context->currentSlot], info);
        rv != CKR_OK)
        return KV_P11_RESULT("C_GetTokenInfo", rv);
    // The text fields are trimmed of blank padding, while utcTime is trimmed of trailing '0'
    // characters.
    trimField(info->label, sizeof info->label, ' ');
    trimField(info->manufacturerID, sizeof info->manufacturerID, ' ');
    trimField(info->model, sizeof info->model, ' ');
    trimField(info->serialNumber, sizeof info->serialNumber, ' ');
    trimField(info->utcTime, sizeof info->utcTime, '0');
    return 0;
}
