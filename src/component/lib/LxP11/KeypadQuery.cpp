// Whether a token takes its PIN on the reader's own keypad, asked of the module that
// remembers it per slot while the driver stays initialised.
#include "P11Module.h"

bool LxXP11_TokenTakesPinOnReader(kora::p11::LibraryContext* context) noexcept {
    if (context == nullptr || !context->module || context->currentSlot >= context->slots.size()) return false;
    const auto calls = context->module->calls();
    return context->module->keypadSlot(calls, context->slots[context->currentSlot]);
}

bool LxXP11_SessionTakesPinOnReader(kora::p11::P11Session* session) noexcept {
    if (session == nullptr || !session->module || session->handle == CK_INVALID_HANDLE) return false;
    const auto calls = session->module->calls();
    return session->module->keypadSlot(calls, session->info.slotID);
}
