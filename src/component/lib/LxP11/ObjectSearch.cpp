// Search templates and object lookups.
#include <cstring>

#include "LxP11/LxP11Codes.h"
#include "ObjectAccess.h"
#include "P11Call.h"
#include "P11Module.h"
#include "component/ComponentCodes.h"

namespace kora::p11 {
namespace {

struct KindClass {
    ObjectKind kind;
    CK_OBJECT_CLASS objectClass;
    CK_KEY_TYPE keyType; // secret keys only
};

// build scans every entry and keeps the last match. Only secret-key rows carry a key type; the
// others hold 0, which build does not use.
constexpr KindClass kKindClasses[] = {
    {ObjectKind::data, CKO_DATA, 0},
    {ObjectKind::certificate, CKO_CERTIFICATE, 0},
    {ObjectKind::publicKey, CKO_PUBLIC_KEY, 0},
    {ObjectKind::privateKey, CKO_PRIVATE_KEY, 0},
    {ObjectKind::desKey, CKO_SECRET_KEY, CKK_DES},
    {ObjectKind::des2Key, CKO_SECRET_KEY, CKK_DES2},
    {ObjectKind::des3Key, CKO_SECRET_KEY, CKK_DES3},
    {ObjectKind::aesKey, CKO_SECRET_KEY, CKK_AES},
    {ObjectKind::rc4Key, CKO_SECRET_KEY, CKK_RC4},
};

// The size is sizeof(T), so `value` must point at a single fixed-size value. A pointer to a buffer
// would give the pointer's size.
template <class T> CK_ATTRIBUTE attribute(CK_ATTRIBUTE_TYPE type, T* value) {
    return CK_ATTRIBUTE{type, value, sizeof(T)};
}

} // namespace

// Rebuilds the template from the record; clearing first keeps a second build from appending to the
// first. Attributes point at this object's own fields and at the record's label or id, so they
// stay valid only while both live where they are. The result is CKR_OK, or
// CKR_FUNCTION_NOT_SUPPORTED when the kind is neither any nor in kKindClasses.
CK_RV SearchTemplate::build(const P11Object& record) {
    attributes_.clear();
    attributes_.push_back(attribute(CKA_TOKEN, &token_));
    isPrivate_ = record.isPrivate ? CK_TRUE : CK_FALSE;
    if (record.kind != ObjectKind::any) {
        const KindClass* found = nullptr;
        for (const KindClass& k : kKindClasses)
            if (k.kind == record.kind) found = &k;
        if (found == nullptr) return CKR_FUNCTION_NOT_SUPPORTED;
        class_ = found->objectClass;
        attributes_.push_back(attribute(CKA_CLASS, &class_));
        if (class_ == CKO_SECRET_KEY) {
            keyType_ = found->keyType;
            attributes_.push_back(attribute(CKA_KEY_TYPE, &keyType_));
        }
        // Private keys are always searched with CKA_PRIVATE true, whatever record.isPrivate says.
        if (record.kind == ObjectKind::privateKey) isPrivate_ = CK_TRUE;
    }
    // Bounded by the array because a full label need not end in a NUL. An empty label searches by
    // CKA_ID instead, but only for a private key whose values hold a non-empty id.
    const std::size_t labelLength = strnlen(record.label, sizeof record.label);
    if (labelLength > 0) {
        attributes_.push_back(CK_ATTRIBUTE{CKA_LABEL, const_cast<char*>(record.label), labelLength});
    } else if (record.kind == ObjectKind::privateKey && record.values && !record.values->id.empty()) {
        auto& id = record.values->id;
        attributes_.push_back(CK_ATTRIBUTE{CKA_ID, const_cast<std::uint8_t*>(id.data()), id.size()});
    }
    attributes_.push_back(attribute(CKA_PRIVATE, &isPrivate_));
    return CKR_OK;
}

// LoginNeeded::any accepts a read-only or read-write user session; any other value accepts only a
// read-write user session. A failure maps CKR_USER_NOT_LOGGED_IN under the name C_FindObjectsInit.
int checkLoggedIn(const P11Session& session, LoginNeeded needed) {
    const CK_STATE state = session.info.state;
    const bool ok =
        state == CKS_RW_USER_FUNCTIONS || (needed == LoginNeeded::any && state == CKS_RO_USER_FUNCTIONS);
    if (ok) return 0;
    LX_LOG_ERROR("private object on a session in state %lu", state);
    return LxXP11_ErrorCode("C_FindObjectsInit", CKR_USER_NOT_LOGGED_IN);
}

// Makes one init, find and final round that returns at most `max` handles; further matches are not
// reported. Final runs even when the find failed, so the session does not stay in a search. A find
// error is reported before a final error.
int findHandles(const Calls& f, const P11Session& session, CK_ATTRIBUTE* attributes, CK_ULONG count,
                std::vector<CK_OBJECT_HANDLE>* handles, CK_ULONG max) {
    if (const CK_RV rv = f->C_FindObjectsInit(session.handle, attributes, count); rv != CKR_OK)
        return KV_P11_RESULT("C_FindObjectsInit", rv);
    handles->resize(max);
    CK_ULONG found = 0;
    const CK_RV rv = f->C_FindObjects(session.handle, handles->data(), max, &found);
    const CK_RV finalRv = f->C_FindObjectsFinal(session.handle);
    if (rv != CKR_OK) return KV_P11_RESULT("C_FindObjects", rv);
    if (finalRv != CKR_OK) return KV_P11_RESULT("C_FindObjectsFinal", finalRv);
    handles->resize(found);
    return 0;
}

int findSingleObject(const Calls& f, const P11Session& session, const P11Object& record,
                     CK_OBJECT_HANDLE* handle) {
    SearchTemplate search;
    if (const CK_RV rv = search.build(record); rv != CKR_OK) return KV_P11_RESULT("LxXP11_FindObject", rv);
    // A private template needs a logged-in session; checking before the search avoids a token call
    // that could not match.
    if (search.isPrivate())
        if (const int code = checkLoggedIn(session, LoginNeeded::any); code != 0) return code;
    std::vector<CK_OBJECT_HANDLE> handles;
    if (const int code = findHandles(f, session, search.attributes(), search.count(), &handles, kMaxObjects);
        code != 0)
        return code;
    // Zero handles gives kObjectNotFound and two or more give kMoreThanOneObject. `handle` is
    // written only when exactly one matches.
    if (handles.empty()) {
        LX_LOG_ERROR("no object '%s' of kind %u", record.label, static_cast<unsigned>(record.kind));
        return kObjectNotFound;
    }
    if (handles.size() > 1) {
        LX_LOG_ERROR("%zu objects '%s' of kind %u", handles.size(), record.label,
                     static_cast<unsigned>(record.kind));
        return kMoreThanOneObject;
    }
    *handle = handles.front();
    return 0;
}

} // namespace kora::p11

// The caller's `handles` must have room for kMaxObjects entries, since up to that many are copied.
// The catch turns any exception, such as a failed vector allocation, into kOutOfMemory because the
// function is noexcept.
int LxXP11_FindObject(kora::p11::P11Session* session, CK_ATTRIBUTE* attributes, CK_ULONG count,
                      CK_OBJECT_HANDLE* handles, CK_ULONG* found) noexcept {
    if (session == nullptr || handles == nullptr || found == nullptr) {
        KV_LOG_NULL_PARAMETER(session == nullptr ? "session" : "handles");
        return kora::component::kBadArgument;
    }
    if (!session->module) return kora::p11::kNoDriverLoaded;
    try {
        std::vector<CK_OBJECT_HANDLE> list;
        // `f` holds the module's mutex until the try block ends, covering the whole find sequence.
        const auto f = session->module->calls();
        if (const int code =
                kora::p11::findHandles(f, *session, attributes, count, &list, kora::p11::kMaxObjects);
            code != 0)
            return code;
        std::copy(list.begin(), list.end(), handles);
        *found = list.size();
        return 0;
    } catch (...) {
        KV_LOG_ALLOCATION_FAILURE();
        return kora::component::kOutOfMemory;
    }
}
