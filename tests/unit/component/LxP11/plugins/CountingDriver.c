/* A Cryptoki driver that counts how it is initialised and finalised and shows as many
 * slots with a token as the test sets, with the slot flags the test sets; every other
 * entry point is missing. */
#include <string.h>

#include <p11-kit/pkcs11.h>

int countingDriverInitializeCalls = 0;
int countingDriverFinalizeCalls = 0;
unsigned long countingDriverSlotCount = 0;
CK_RV countingDriverInitializeResult = CKR_OK;
CK_FLAGS countingDriverSlotFlags = CKF_TOKEN_PRESENT;

static int initialized = 0;

static CK_RV initialize(void* args) {
    (void)args;
    ++countingDriverInitializeCalls;
    if (countingDriverInitializeResult != CKR_OK) return countingDriverInitializeResult;
    if (initialized) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    initialized = 1;
    return CKR_OK;
}

static CK_RV finalize(void* reserved) {
    (void)reserved;
    ++countingDriverFinalizeCalls;
    if (!initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    initialized = 0;
    return CKR_OK;
}

static CK_RV getSlotList(unsigned char tokenPresent, CK_SLOT_ID* slots, unsigned long* count) {
    (void)tokenPresent;
    if (!initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (slots != NULL) {
        if (*count < countingDriverSlotCount) return CKR_BUFFER_TOO_SMALL;
        for (unsigned long i = 0; i < countingDriverSlotCount; ++i) slots[i] = i + 1;
    }
    *count = countingDriverSlotCount;
    return CKR_OK;
}

static CK_RV getSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO* info) {
    if (!initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (slot < 1 || slot > countingDriverSlotCount) return CKR_SLOT_ID_INVALID;
    memset(info, ' ', sizeof info->slotDescription + sizeof info->manufacturerID);
    info->flags = countingDriverSlotFlags;
    return CKR_OK;
}

static CK_FUNCTION_LIST functions;

CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    memset(&functions, 0, sizeof functions);
    functions.version.major = 2;
    functions.version.minor = 11;
    functions.C_Initialize = initialize;
    functions.C_Finalize = finalize;
    functions.C_GetSlotList = getSlotList;
    functions.C_GetSlotInfo = getSlotInfo;
    *list = &functions;
    return CKR_OK;
}
