// Reading token objects into records: the attribute values each kind keeps, the object
// list of a filter and single objects.
#include <cstring>
#include <utility>

#include "LxP11/LxP11Codes.h"
#include "ObjectAccess.h"
#include "P11Call.h"
#include "P11Module.h"
#include "component/ComponentCodes.h"

namespace kora::p11 {
namespace {

// One variable-length attribute to read, paired with the byte vector that receives its value.
struct ByteAttribute {
    CK_ATTRIBUTE_TYPE type;
    Bytes* target;
};

// The two-step Cryptoki read: the lengths of all values first, then the values.
CK_RV readBytes(const Calls& f, const P11Session& session, CK_OBJECT_HANDLE handle,
                std::initializer_list<ByteAttribute> wanted) {
    // The first call passes null buffers so that the driver fills in only each value's length.
    std::vector<CK_ATTRIBUTE> attributes;
    for (const auto& w : wanted)
        attributes.push_back(CK_ATTRIBUTE{w.type, nullptr, 0});
    // If any attribute fails, the whole read fails before any target is resized.
    if (const CK_RV rv = f->C_GetAttributeValue(session.handle, handle, attributes.data(), attributes.size());
        rv != CKR_OK)
        return rv;
    std::size_t i = 0;
    for (const auto& w : wanted) {
        // Each target is sized to its reported length and zero-filled, and the second call writes
        // the values in place. A zero length leaves that vector empty.
        w.target->assign(attributes[i].ulValueLen, 0);
        attributes[i].pValue = w.target->data();
        ++i;
    }
    // The second call's result is the result of the whole read. The targets keep their sizes even
    // when it fails.
    return f->C_GetAttributeValue(session.handle, handle, attributes.data(), attributes.size());
}

// Reads a fixed-size attribute straight into *value. T must have the size the driver writes for
// that type, such as CK_BBOOL or CK_ULONG.
template <class T>
CK_RV readFixed(const Calls& f, const P11Session& session, CK_OBJECT_HANDLE handle, CK_ATTRIBUTE_TYPE type,
                T* value) {
    CK_ATTRIBUTE attribute{type, value, sizeof(T)};
    return f->C_GetAttributeValue(session.handle, handle, &attribute, 1);
}

// labelLength keeps the label's full length, while label holds at most sizeof label - 1 bytes and
// a terminating zero. Example: with a 33-byte array and a 40-byte label, 32 bytes are kept,
// label[32] is zero and labelLength is 40.
CK_RV readLabel(const Calls& f, const P11Session& session, CK_OBJECT_HANDLE handle, P11Object* record) {
    Bytes label;
    if (const CK_RV rv = readBytes(f, session, handle, {{CKA_LABEL, &label}}); rv != CKR_OK) return rv;
    record->labelLength = label.size();
    const std::size_t kept = std::min(label.size(), sizeof record->label - 1);
    std::memcpy(record->label, label.data(), kept);
    record->label[kept] = '\0';
    return CKR_OK;
}

CK_RV readKeyMaterial(const Calls& f, const P11Session& session, CK_OBJECT_HANDLE handle, ObjectValues& v) {
    // Only RSA and EC keys have material read. Any other key type succeeds with no material.
    if (v.keyType == CKK_RSA)
        return readBytes(f, session, handle,
                         {{CKA_MODULUS, &v.modulus}, {CKA_PUBLIC_EXPONENT, &v.publicExponent}});
    if (v.keyType == CKK_EC)
        return readBytes(f, session, handle, {{CKA_EC_PARAMS, &v.ecParams}, {CKA_EC_POINT, &v.ecPoint}});
    return CKR_OK;
}

// An EC private key has no CKA_EC_POINT: the curve and point come from the public key
// with the same CKA_ID; without one, the private key's own curve and no point.
CK_RV readPrivateEcMaterial(const Calls& f, const P11Session& session, CK_OBJECT_HANDLE handle,
                            ObjectValues& v) {
    // The search asks for a token public key with the same ID, and at most one handle is taken.
    CK_BBOOL token = CK_TRUE;
    CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY;
    CK_ATTRIBUTE search[] = {{CKA_TOKEN, &token, sizeof token},
                             {CKA_CLASS, &publicClass, sizeof publicClass},
                             {CKA_ID, v.id.data(), v.id.size()}};
    std::vector<CK_OBJECT_HANDLE> found;
    // Without an ID, or when the search fails or finds nothing, the private key's own parameters
    // are read and ecPoint stays empty. A search error is not returned.
    if (!v.id.empty() && findHandles(f, session, search, 3, &found, 1) == 0 && !found.empty())
        return readKeyMaterial(f, session, found.front(), v);
    return readBytes(f, session, handle, {{CKA_EC_PARAMS, &v.ecParams}});
}

CK_RV readSecretKey(const Calls& f, const P11Session& session, CK_OBJECT_HANDLE handle, P11Object* record,
                    ObjectValues& v) {
    // The ID must be readable; if it is not, the whole key fails.
    if (const CK_RV rv = readBytes(f, session, handle, {{CKA_ID, &v.id}}); rv != CKR_OK) return rv;
    CK_ATTRIBUTE value{CKA_VALUE, nullptr, 0};
    // The same two-step read as readBytes, written out here so that a refusal at either step is
    // caught below.
    CK_RV rv = f->C_GetAttributeValue(session.handle, handle, &value, 1);
    if (rv == CKR_OK) {
        v.secretValue.assign(value.ulValueLen, 0);
        value.pValue = v.secretValue.data();
        rv = f->C_GetAttributeValue(session.handle, handle, &value, 1);
    }
    // A value the token will not reveal is not an error. The record is kept with an empty
    // secretValue, whichever step refused.
    if (rv == CKR_ATTRIBUTE_SENSITIVE || rv == CKR_INFORMATION_SENSITIVE) {
        LX_LOG_NORMAL("Secret Key Object '%s' is sensitive.", record->label);
        v.secretValue.clear();
        return CKR_OK;
    }
    return rv;
}

struct SecretKind {
    CK_KEY_TYPE keyType;
    ObjectKind kind;
};
// The secret key types kept here and the record kinds they map to. Any other secret key type is
// unsupported.
constexpr SecretKind kSecretKinds[] = {{CKK_DES, ObjectKind::desKey},
                                       {CKK_DES2, ObjectKind::des2Key},
                                       {CKK_DES3, ObjectKind::des3Key},
                                       {CKK_AES, ObjectKind::aesKey},
                                       {CKK_RC4, ObjectKind::rc4Key}};

// Logs the failure with the label already read into the record and converts the driver's code into
// this layer's code.
int valueFailure(const char* what, const P11Object* record, CK_RV rv) {
    LX_LOG_ERROR("Get %s '%s' Value ulErr %lX", what, record->label, rv);
    return LxXP11_ErrorCode("C_GetAttributeValue", rv);
}

// A class or key type not kept here is logged as a warning and reported through LxXP11_ErrorCode
// as CKR_FUNCTION_NOT_SUPPORTED.
int unsupported(const char* what, unsigned long value) {
    LX_LOG_WARNING("%s %lX", what, value);
    return LxXP11_ErrorCode("C_GetAttributeValue", CKR_FUNCTION_NOT_SUPPORTED);
}

} // namespace

int readObjectValues(const Calls& f, const P11Session& session, CK_OBJECT_HANDLE handle, P11Object* record) {
    // Every object has its class, private flag and label read before its kind's values. A failure
    // in these leaves the record unchanged, because readLabel comes last and writes the record
    // only when it succeeds.
    CK_OBJECT_CLASS objectClass = 0;
    CK_BBOOL isPrivate = CK_FALSE;
    CK_RV rv = readFixed(f, session, handle, CKA_CLASS, &objectClass);
    if (rv == CKR_OK) rv = readFixed(f, session, handle, CKA_PRIVATE, &isPrivate);
    if (rv == CKR_OK) rv = readLabel(f, session, handle, record);
    if (rv != CKR_OK) {
        LX_LOG_ERROR("C_GetAttributeValue ulErr %lX", rv);
        return LxXP11_ErrorCode("C_GetAttributeValue", rv);
    }
    // From here the record is updated in place. Handle, flag and kind are set before the kind's
    // values are read, so a later failure leaves them set while record->values keeps what it had.
    record->handle = handle;
    record->isPrivate = isPrivate == CK_TRUE ? 1 : 0;
    // Values go into a fresh object and reach the record only after every read for the kind has
    // succeeded.
    auto values = std::make_unique<ObjectValues>();
    ObjectValues& v = *values;
    switch (objectClass) {
    case CKO_DATA:
        record->kind = ObjectKind::data;
        if ((rv = readBytes(f, session, handle, {{CKA_VALUE, &v.value}})) != CKR_OK)
            return valueFailure("DATA", record, rv);
        break;
    case CKO_CERTIFICATE:
        record->kind = ObjectKind::certificate;
        // A certificate keeps its subject, ID, issuer, serial number and encoded value, all read
        // in one two-step exchange.
        rv = readBytes(f, session, handle,
                       {{CKA_SUBJECT, &v.subject},
                        {CKA_ID, &v.id},
                        {CKA_ISSUER, &v.issuer},
                        {CKA_SERIAL_NUMBER, &v.serialNumber},
                        {CKA_VALUE, &v.value}});
        if (rv != CKR_OK) return valueFailure("CERT", record, rv);
        break;
    case CKO_PUBLIC_KEY:
    case CKO_PRIVATE_KEY: {
        const bool isPublic = objectClass == CKO_PUBLIC_KEY;
        record->kind = isPublic ? ObjectKind::publicKey : ObjectKind::privateKey;
        // The key type is read first because it decides which material is read.
        rv = readFixed(f, session, handle, CKA_KEY_TYPE, &v.keyType);
        if (rv == CKR_OK) rv = readBytes(f, session, handle, {{CKA_ID, &v.id}});
        // An EC private key takes its curve and point from the matching public key. Every other
        // key reads its own modulus and exponent, or curve and point.
        if (rv == CKR_OK)
            rv = !isPublic && v.keyType == CKK_EC ? readPrivateEcMaterial(f, session, handle, v)
                                                  : readKeyMaterial(f, session, handle, v);
        if (rv != CKR_OK)
            return valueFailure(isPublic              ? "PUBKEY"
                                : v.keyType == CKK_EC ? "EC PRIKEY"
                                                      : "RSA PRIKEY",
                                record, rv);
        break;
    }
    case CKO_SECRET_KEY: {
        if ((rv = readFixed(f, session, handle, CKA_KEY_TYPE, &v.keyType)) != CKR_OK)
            return valueFailure("SECRET_KEY", record, rv);
        const SecretKind* kind = nullptr;
        // A linear search of the table, in which each key type appears once.
        for (const SecretKind& k : kSecretKinds)
            if (k.keyType == v.keyType) kind = &k;
        if (kind == nullptr) return unsupported("Unsupported keytype", v.keyType);
        record->kind = kind->kind;
        if ((rv = readSecretKey(f, session, handle, record, v)) != CKR_OK)
            return valueFailure("SECRET_KEY", record, rv);
        break;
    }
    default:
        return unsupported("Not support class", objectClass);
    }
    // The record takes ownership of the new values, and any values it had before are freed.
    record->values = std::move(values);
    return 0;
}

} // namespace kora::p11

using kora::p11::P11Object;
using kora::p11::P11Session;

// Lists every token object that matches the filter, with each one read into a record. An object
// that fails to read is left out instead of failing the list.
int LxXP11_GetObjectList(P11Session* session, const P11Object* filter,
                         std::vector<P11Object>* list) noexcept {
    if (session == nullptr || filter == nullptr || list == nullptr) {
        KV_LOG_NULL_PARAMETER(session == nullptr ? "session" : filter == nullptr ? "filter" : "list");
        return kora::component::kBadArgument;
    }
    if (!session->module) return kora::p11::kNoDriverLoaded;
    try {
        kora::p11::SearchTemplate search;
        if (const CK_RV rv = search.build(*filter); rv != CKR_OK)
            return KV_P11_RESULT("LxXP11_GetObjectList", rv);
        // A search for private objects first needs a logged-in read-write state, checked against
        // the session's last known state.
        if (search.isPrivate())
            if (const int code = kora::p11::checkLoggedIn(*session, kora::p11::LoginNeeded::readWrite);
                code != 0)
                return code;
        // One Calls covers the find sequence and every read, so the driver's mutex is held from
        // C_FindObjectsInit to the last read.
        const auto f = session->module->calls();
        if (const CK_RV rv = f->C_FindObjectsInit(session->handle, search.attributes(), search.count());
            rv != CKR_OK)
            return KV_P11_RESULT("C_FindObjectsInit", rv);
        std::vector<CK_OBJECT_HANDLE> handles(kora::p11::kMaxObjects);
        std::size_t used = 0;
        CK_RV rv = CKR_OK;
        for (;;) {
            // Keeps at least kMaxObjects free slots before each call. For example, if kMaxObjects
            // were 16, then after 5 handles only 11 slots remain and the vector grows to 32.
            if (handles.size() - used < kora::p11::kMaxObjects) handles.resize(handles.size() * 2);
            CK_ULONG found = 0;
            rv = f->C_FindObjects(session->handle, handles.data() + used, kora::p11::kMaxObjects, &found);
            // A call that finds nothing ends the search, and so does an error.
            if (rv != CKR_OK || found == 0) break;
            used += found;
        }
        // C_FindObjectsFinal runs however the loop ended, so the search never stays active. A find
        // error is reported ahead of a final error.
        const CK_RV finalRv = f->C_FindObjectsFinal(session->handle);
        if (rv != CKR_OK) return KV_P11_RESULT("C_FindObjects", rv);
        if (finalRv != CKR_OK) return KV_P11_RESULT("C_FindObjectsFinal", finalRv);
        LX_LOG_NORMAL("Objects count:%zu", used);

        std::vector<P11Object> result;
        result.reserve(used);
        for (std::size_t i = 0; i < used; ++i) {
            P11Object record;
            // A handle whose object fails to read is skipped.
            if (kora::p11::readObjectValues(f, *session, handles[i], &record) == 0)
                result.push_back(std::move(record));
        }
        *list = std::move(result);
        return 0;
    } catch (...) {
        KV_LOG_ALLOCATION_FAILURE();
        return kora::component::kOutOfMemory;
    }
}

// A record with handle 0 is first looked up through its own search template; otherwise the known
// handle is read directly, and the record is updated in place.
int LxXP11_ReadObject(P11Session* session, P11Object* object) noexcept {
    if (session == nullptr || object == nullptr) {
        KV_LOG_NULL_PARAMETER(session == nullptr ? "session" : "object");
        return kora::component::kBadArgument;
    }
    if (!session->module) return kora::p11::kNoDriverLoaded;
    try {
        const auto f = session->module->calls();
        CK_OBJECT_HANDLE handle = object->handle;
        if (handle == 0)
            if (const int code = kora::p11::findSingleObject(f, *session, *object, &handle); code != 0)
                return code;
        return kora::p11::readObjectValues(f, *session, handle, object);
    } catch (...) {
        KV_LOG_ALLOCATION_FAILURE();
        return kora::component::kOutOfMemory;
    }
}

void LxXP11_FreeObject(P11Object* object) noexcept {
    // Only the values are freed; the handle, label and kind stay in the record.
    if (object != nullptr) object->values.reset();
}

void LxXP11_ReleaseObjectList(std::vector<P11Object>* list) noexcept {
    // Clearing destroys each record together with its values.
    if (list != nullptr) list->clear();
}
