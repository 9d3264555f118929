/* A Cryptoki driver that counts how it is initialised and finalised and shows as many
 * slots with a token as the test sets, with the slot flags the test sets. Its sessions
 * derive secret keys (C_DeriveKey) that live until destroyed, whose value reads answer
 * what the test sets; every other entry point is missing. */
#include <string.h>

#include <p11-kit/pkcs11.h>

/* Plain globals that the test sets before calls and reads afterwards. */
int countingDriverInitializeCalls = 0;
int countingDriverFinalizeCalls = 0;
unsigned long countingDriverSlotCount = 0;
/* When not CKR_OK, initialize still counts the call but returns this value and leaves the
   initialized state unchanged. */
CK_RV countingDriverInitializeResult = CKR_OK;
CK_FLAGS countingDriverSlotFlags = CKF_TOKEN_PRESENT;
/* Rises with each derive and falls with each accepted destroy. Derived handles are 100 plus its
   value at derive time, so two derives give 100 and 101. */
int countingDriverLiveObjects = 0;
CK_RV countingDriverValueResult = CKR_OK;

static int initialized = 0;

static CK_RV initialize(void* args) {
    (void)args;
    ++countingDriverInitializeCalls;
    if (countingDriverInitializeResult != CKR_OK) return countingDriverInitializeResult;
    /* A second initialize without a finalize is refused, and so is a finalize with nothing
       initialised. */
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

/* Uses the two-call pattern: with slots NULL only the count is reported. Slots are numbered 1 to
   countingDriverSlotCount, and a short buffer gets CKR_BUFFER_TOO_SMALL with *count unchanged. */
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
    /* Blank-fills only the first two fields, the description and the manufacturer; apart from
       flags, the rest is left as the caller passed it. */
    memset(info, ' ', sizeof info->slotDescription + sizeof info->manufacturerID);
    info->flags = countingDriverSlotFlags;
    return CKR_OK;
}

/* Every session gets handle 7, so closing it succeeds any number of times. */
enum { kSession = 7, kDerivedBase = 100 };

static CK_RV openSession(CK_SLOT_ID slot, CK_FLAGS flags, void* application, CK_NOTIFY notify,
                         CK_SESSION_HANDLE* session) {
    (void)flags;
    (void)application;
    (void)notify;
    if (!initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (slot < 1 || slot > countingDriverSlotCount) return CKR_SLOT_ID_INVALID;
    *session = kSession;
    return CKR_OK;
}

static CK_RV closeSession(CK_SESSION_HANDLE session) {
    return session == kSession ? CKR_OK : CKR_SESSION_HANDLE_INVALID;
}

static CK_RV getSessionInfo(CK_SESSION_HANDLE session, CK_SESSION_INFO* info) {
    if (session != kSession) return CKR_SESSION_HANDLE_INVALID;
    memset(info, 0, sizeof *info);
    /* Always reports slot 1 in the read-write user state, whatever slot was opened. */
    info->slotID = 1;
    info->state = CKS_RW_USER_FUNCTIONS;
    info->flags = CKF_SERIAL_SESSION | CKF_RW_SESSION;
    return CKR_OK;
}

static CK_RV deriveKey(CK_SESSION_HANDLE session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE base,
                       CK_ATTRIBUTE* attributes, unsigned long count, CK_OBJECT_HANDLE* key) {
    (void)mechanism;
    (void)base;
    (void)attributes;
    (void)count;
    if (session != kSession) return CKR_SESSION_HANDLE_INVALID;
    *key = kDerivedBase + (CK_OBJECT_HANDLE)countingDriverLiveObjects++;
    return CKR_OK;
}

static CK_RV getAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* attributes,
                               unsigned long count) {
    (void)object;
    if (session != kSession) return CKR_SESSION_HANDLE_INVALID;
    /* The forced result comes first. Otherwise each buffer is filled with 0x5A up to the length
       the caller gave, and entries with a NULL pValue are left as they are. */
    if (countingDriverValueResult != CKR_OK) return countingDriverValueResult;
    for (unsigned long i = 0; i < count; ++i)
        if (attributes[i].pValue != NULL) memset(attributes[i].pValue, 0x5A, attributes[i].ulValueLen);
    return CKR_OK;
}

static CK_RV destroyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) {
    /* Only the session and the lower handle bound are checked. Each accepted call lowers the live
       count by one. */
    if (session != kSession || object < kDerivedBase) return CKR_OBJECT_HANDLE_INVALID;
    --countingDriverLiveObjects;
    return CKR_OK;
}

static CK_FUNCTION_LIST functions;

/* Rebuilds the table on each call with version 2.11. Entries not assigned stay NULL after the
   memset. */
CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    memset(&functions, 0, sizeof functions);
    functions.version.major = 2;
    functions.version.minor = 11;
    functions.C_Initialize = initialize;
    functions.C_Finalize = finalize;
    functions.C_GetSlotList = getSlotList;
    functions.C_GetSlotInfo = getSlotInfo;
    functions.C_OpenSession = openSession;
    functions.C_CloseSession = closeSession;
    functions.C_GetSessionInfo = getSessionInfo;
    functions.C_DeriveKey = deriveKey;
    functions.C_GetAttributeValue = getAttributeValue;
    functions.C_DestroyObject = destroyObject;
    *list = &functions;
    return CKR_OK;
}
