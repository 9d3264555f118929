// The Cryptoki entries of a driver in its child process. Each one checks its handles
// (a handle of an ended child is invalid here and never sent), writes its arguments in
// the order DriverWire.h lists, and copies the answer into the caller's buffers with the
// driver's lengths, as the driver itself would. Buffers are bounded on both sides.
#include "ForwardedCalls.h"

#include <algorithm>
#include <cstring>

#include "DriverChild.h"

namespace kora::p11 {
namespace {

using wire::Op;

// The child that calls on this thread go to, installed by CurrentChild. Each Turn reads it once
// when constructed, so a forwarded call made with no CurrentChild in scope fails as
// CKR_CRYPTOKI_NOT_INITIALIZED.
thread_local DriverChild* tCurrent = nullptr;

// One call over the channel: the request is begun here, and both frames are wiped when
// it goes.
class Turn {
  public:
    // Captures the thread's child, marks the end of its idle time and starts the request frame for
    // op. With no child, out_ stays null and ready() is false, so callers must check ready()
    // before touching out().
    explicit Turn(Op op) noexcept : child_(tCurrent) {
        if (child_ == nullptr) return;
        child_->noticeIdleEnd();
        out_ = &child_->begin(op);
    }
    // finishCall runs on every way out of a forwarding function, including early returns and the
    // exception caught by FORWARD_END.
    ~Turn() {
        if (child_ != nullptr) child_->finishCall();
    }
    // A copy would call finishCall a second time for the same request.
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

    // child(), out() and in() are valid only when ready() is true; in() holds data only after
    // run().
    [[nodiscard]] bool ready() const noexcept { return child_ != nullptr; }
    [[nodiscard]] DriverChild& child() noexcept { return *child_; }
    [[nodiscard]] wire::Writer& out() noexcept { return *out_; }
    [[nodiscard]] wire::Reader& in() noexcept { return in_; }

    // The driver's return value, the channel's failure, or CKR_GENERAL_ERROR for an
    // answer that is not one.
    CK_RV run(const char* name, bool unlimited = false) noexcept {
        // Sends the request. unlimited is set only by calls that may wait for a person at a
        // keypad. A failure of the channel is returned before anything is read from in_.
        if (const CK_RV rv = child_->call(name, &in_, unlimited); rv != CKR_OK) return rv;
        // The first field of every answer is the driver's return value; in_.good() then tells
        // whether it was really there.
        const CK_RV rv = in_.u64();
        answered_ = in_.good();
        return answered_ ? rv : CKR_GENERAL_ERROR;
    }
    // The driver answered (else run() gave the channel's failure and no field follows).
    [[nodiscard]] bool answered() const noexcept { return answered_; }
    // The answer's fields were all there.
    [[nodiscard]] CK_RV checked(CK_RV rv) const noexcept {
        // With no answer there are no fields to check, so rv passes through. Otherwise any bytes
        // left over turn even a success into CKR_GENERAL_ERROR.
        return !answered_ || in_.atEnd() ? rv : CKR_GENERAL_ERROR;
    }

  private:
    DriverChild* child_;
    wire::Writer* out_ = nullptr;
    // An empty reader until call() fills it.
    wire::Reader in_{nullptr, 0};
    bool answered_ = false;
};

// Writer growth may throw; a call that cannot be written fails as out of memory.
#define FORWARD_BEGIN(op)                                                                                    \
    Turn turn(op);                                                                                           \
    if (!turn.ready()) return CKR_CRYPTOKI_NOT_INITIALIZED;                                                  \
    try {
// Closes the try opened by FORWARD_BEGIN; the two must always be used together. The Turn is
// declared before the try, so its destructor also runs after the catch returns CKR_HOST_MEMORY.
#define FORWARD_END                                                                                          \
    }                                                                                                        \
    catch (...) {                                                                                            \
        return CKR_HOST_MEMORY;                                                                              \
    }

// Declares raw in the calling scope, so two uses in one function need different names (raw,
// rawObject, rawKey). A handle that cannot be untagged returns the given error before anything is
// sent.
#define UNTAG(handle, raw, invalid)                                                                          \
    CK_ULONG raw = 0;                                                                                        \
    if (!turn.child().untag(handle, &raw)) return invalid;

// A caller's output capacity is cut to half of wire::kMaxFrame before it is sent, so the bytes
// asked for stay well inside one answer frame.
constexpr CK_ULONG kMaxOutput = wire::kMaxFrame / 2;

// Template layout: the count, then for each attribute its type and its value through optBytes.
// Callers reject a null template with a nonzero count before this runs.
void writeTemplate(wire::Writer& out, const CK_ATTRIBUTE* attributes, CK_ULONG count) {
    out.u64(count);
    for (CK_ULONG i = 0; i < count; ++i) {
        out.u64(attributes[i].type);
        out.optBytes(attributes[i].pValue, attributes[i].ulValueLen);
    }
}

// Returns false for a null mechanism, an ECDH parameter block of the wrong size, or OAEP
// parameters; callers report that as CKR_MECHANISM_PARAM_INVALID. A null or empty parameter is
// sent as kind none whatever the mechanism, so OAEP without parameters still goes through.
bool writeMechanism(wire::Writer& out, const CK_MECHANISM* mechanism) {
    if (mechanism == nullptr) return false;
    out.u64(mechanism->mechanism);
    if (mechanism->pParameter == nullptr || mechanism->ulParameterLen == 0) {
        out.u64(static_cast<std::uint64_t>(wire::ParameterKind::none));
        return true;
    }
    // The ECDH block holds two pointers, so its fields go out one by one (kdf, shared data, public
    // data) instead of as the struct's bytes.
    if (mechanism->mechanism == CKM_ECDH1_DERIVE) {
        if (mechanism->ulParameterLen != sizeof(CK_ECDH1_DERIVE_PARAMS)) return false;
        const auto* params = static_cast<const CK_ECDH1_DERIVE_PARAMS*>(mechanism->pParameter);
        out.u64(static_cast<std::uint64_t>(wire::ParameterKind::ecdh1));
        out.u64(params->kdf);
        out.optBytes(params->pSharedData, params->ulSharedDataLen);
        out.optBytes(params->pPublicData, params->ulPublicDataLen);
        return true;
    }
    // Parameters that hold pointers of their own cannot travel as their bytes.
    if (mechanism->mechanism == CKM_RSA_PKCS_OAEP) return false;
    out.u64(static_cast<std::uint64_t>(wire::ParameterKind::bytes));
    out.bytes(mechanism->pParameter, mechanism->ulParameterLen);
    return true;
}

// The answer of a call that fills a caller's buffer: the length, and the bytes when there
// are some.
CK_RV readOutput(Turn& turn, CK_RV rv, CK_BYTE_PTR output, CK_ULONG capacity, CK_ULONG_PTR length) {
    // Layout: the driver's length, then optional bytes. The length reaches the caller even when no
    // bytes came, which is how a size query with a null buffer learns the size it needs.
    const CK_ULONG answered = turn.in().u64();
    std::uint64_t got = 0;
    const std::uint8_t* data = turn.in().optBytes(got);
    // This is checked before anything is written back, so a malformed answer leaves *length and
    // the buffer untouched.
    if (!turn.in().atEnd()) return CKR_GENERAL_ERROR;
    *length = answered;
    if (data != nullptr && output != nullptr)
        std::memcpy(output, data, std::min<std::uint64_t>(got, capacity));
    return rv;
}

// The structure must be in the answer whatever rv is, or the call fails, but the caller's struct
// is written only on CKR_OK.
template <typename Info> CK_RV readInfo(Turn& turn, CK_RV rv, Info* info) {
    Info answered{};
    if (!turn.in().structure(&answered)) return CKR_GENERAL_ERROR;
    if (rv == CKR_OK) *info = answered;
    return turn.checked(rv);
}

// The init argument is dropped; only the op is sent.
CK_RV initialize(CK_VOID_PTR) {
    FORWARD_BEGIN(Op::initialize)
    return turn.checked(turn.run("C_Initialize"));
    FORWARD_END
}

CK_RV finalize(CK_VOID_PTR) {
    FORWARD_BEGIN(Op::finalize)
    return turn.checked(turn.run("C_Finalize"));
    FORWARD_END
}

// room is how many slot IDs the caller can take, capped at wire::kMaxItems. It is 0 for a size
// query, where slots is null.
CK_RV getSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR slots, CK_ULONG_PTR count) {
    if (count == nullptr) return CKR_ARGUMENTS_BAD;
    FORWARD_BEGIN(Op::getSlotList)
    const CK_ULONG room = slots != nullptr ? std::min<CK_ULONG>(*count, wire::kMaxItems) : 0;
    turn.out().u64(tokenPresent);
    turn.out().u64(slots != nullptr ? 1 : 0);
    turn.out().u64(room);
    const CK_RV rv = turn.run("C_GetSlotList");
    if (!turn.answered()) return rv;
    // answered is the driver's full count. IDs follow only on CKR_OK with a buffer, and then
    // min(answered, room) of them. Example: 5 slots into a room of 3 copies three IDs and sets
    // *count to 5. With CKR_BUFFER_TOO_SMALL no IDs are read, and *count still gets the count
    // needed.
    const CK_ULONG answered = turn.in().u64();
    if (rv == CKR_OK && slots != nullptr)
        for (CK_ULONG i = 0; i < std::min(answered, room); ++i)
            slots[i] = turn.in().u64();
    if (!turn.in().atEnd()) return CKR_GENERAL_ERROR;
    *count = answered;
    return rv;
    FORWARD_END
}

// Slot, token and session info all come back as one fixed structure read by readInfo.
CK_RV getSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR info) {
    if (info == nullptr) return CKR_ARGUMENTS_BAD;
    FORWARD_BEGIN(Op::getSlotInfo)
    turn.out().u64(slot);
    const CK_RV rv = turn.run("C_GetSlotInfo");
    if (!turn.answered()) return rv;
    return readInfo(turn, rv, info);
    FORWARD_END
}

CK_RV getTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
    if (info == nullptr) return CKR_ARGUMENTS_BAD;
    FORWARD_BEGIN(Op::getTokenInfo)
    turn.out().u64(slot);
    const CK_RV rv = turn.run("C_GetTokenInfo");
    if (!turn.answered()) return rv;
    return readInfo(turn, rv, info);
    FORWARD_END
}

// The application pointer and the notify callback are not sent; pointers of this process mean
// nothing in the child. The driver's session handle is tagged for this child before the caller
// sees it.
CK_RV openSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY, CK_SESSION_HANDLE_PTR session) {
    if (session == nullptr) return CKR_ARGUMENTS_BAD;
    FORWARD_BEGIN(Op::openSession)
    turn.out().u64(slot);
    turn.out().u64(flags);
    const CK_RV rv = turn.run("C_OpenSession");
    if (!turn.answered()) return rv;
    const CK_ULONG raw = turn.in().u64();
    if (!turn.in().atEnd()) return CKR_GENERAL_ERROR;
    // A handle that cannot be tagged is reported as CKR_GENERAL_ERROR, even though the driver's
    // session was opened.
    if (rv == CKR_OK && !turn.child().tag(raw, session)) return CKR_GENERAL_ERROR;
    return rv;
    FORWARD_END
}

// Calls that take only the session.
template <Op op> CK_RV sessionCall(CK_SESSION_HANDLE session, const char* name) {
    FORWARD_BEGIN(op)
    UNTAG(session, raw, CKR_SESSION_HANDLE_INVALID)
    turn.out().u64(raw);
    return turn.checked(turn.run(name));
    FORWARD_END
}

// closeSession, logout and findObjectsFinal differ only in op and name, so they share sessionCall.
CK_RV closeSession(CK_SESSION_HANDLE session) {
    return sessionCall<Op::closeSession>(session, "C_CloseSession");
}
CK_RV logout(CK_SESSION_HANDLE session) {
    return sessionCall<Op::logout>(session, "C_Logout");
}
CK_RV findObjectsFinal(CK_SESSION_HANDLE session) {
    return sessionCall<Op::findObjectsFinal>(session, "C_FindObjectsFinal");
}

CK_RV getSessionInfo(CK_SESSION_HANDLE session, CK_SESSION_INFO_PTR info) {
    if (info == nullptr) return CKR_ARGUMENTS_BAD;
    FORWARD_BEGIN(Op::getSessionInfo)
    UNTAG(session, raw, CKR_SESSION_HANDLE_INVALID)
    turn.out().u64(raw);
    const CK_RV rv = turn.run("C_GetSessionInfo");
    if (!turn.answered()) return rv;
    return readInfo(turn, rv, info);
    FORWARD_END
}

// The PIN goes out through optBytes, so a null PIN is sent differently from an empty one.
CK_RV login(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG length) {
    FORWARD_BEGIN(Op::login)
    UNTAG(session, raw, CKR_SESSION_HANDLE_INVALID)
    turn.out().u64(raw);
    turn.out().u64(user);
    turn.out().optBytes(pin, length);
    // Without a PIN the reader's keypad takes it: the person is waited for.
    return turn.checked(turn.run("C_Login", pin == nullptr));
    FORWARD_END
}

CK_RV setPin(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLength, CK_UTF8CHAR_PTR newPin,
             CK_ULONG newLength) {
    FORWARD_BEGIN(Op::setPin)
    UNTAG(session, raw, CKR_SESSION_HANDLE_INVALID)
    turn.out().u64(raw);
    turn.out().optBytes(oldPin, oldLength);
    turn.out().optBytes(newPin, newLength);
    // A null old PIN gets the same unbounded wait as a keypad login.
    return turn.checked(turn.run("C_SetPIN", oldPin == nullptr));
    FORWARD_END
}

CK_RV findObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR attributes, CK_ULONG count) {
    // A null template is accepted only with a count of zero, which in Cryptoki matches every
    // object.
    if (attributes == nullptr && count > 0) return CKR_ARGUMENTS_BAD;
    FORWARD_BEGIN(Op::findObjectsInit)
    UNTAG(session, raw, CKR_SESSION_HANDLE_INVALID)
    turn.out().u64(raw);
    writeTemplate(turn.out(), attributes, count);
    return turn.checked(turn.run("C_FindObjectsInit"));
    FORWARD_END
}

CK_RV findObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE_PTR objects, CK_ULONG max, CK_ULONG_PTR count) {
    if (objects == nullptr || count == nullptr) return CKR_ARGUMENTS_BAD;
    FORWARD_BEGIN(Op::findObjects)
    UNTAG(session, raw, CKR_SESSION_HANDLE_INVALID)
    const CK_ULONG room = std::min<CK_ULONG>(max, wire::kMaxItems);
    turn.out().u64(raw);
    turn.out().u64(room);
    const CK_RV rv = turn.run("C_FindObjects");
    if (!turn.answered()) return rv;
    const CK_ULONG found = turn.in().u64();
    if (found > room) return CKR_GENERAL_ERROR;
    for (CK_ULONG i = 0; i < found; ++i)
        if (!turn.child().tag(turn.in().u64(), &objects[i])) return CKR_GENERAL_ERROR;
    if (!turn.in().atEnd()) return CKR_GENERAL_ERROR;
    *count = found;
    return rv;
    FORWARD_END
}

CK_RV getAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR attributes,
                        CK_ULONG count) {
    // A null template is accepted only with a count of zero.
    if (attributes == nullptr && count > 0) return CKR_ARGUMENTS_BAD;
    FORWARD_BEGIN(Op::getAttributeValue)
    UNTAG(session, raw, CKR_SESSION_HANDLE_INVALID)
    UNTAG(object, rawObject, CKR_OBJECT_HANDLE_INVALID)
    turn.out().u64(raw);
    turn.out().u64(rawObject);
    // For each attribute only its type, whether a buffer exists and its length go out; values
    // travel only in the answer.
    turn.out().u64(count);
    for (CK_ULONG i = 0; i < count; ++i) {
        turn.out().u64(attributes[i].type);
        turn.out().u64(attributes[i].pValue != nullptr ? 1 : 0);
        turn.out().u64(attributes[i].ulValueLen);
    }
    const CK_RV rv = turn.run("C_GetAttributeValue");
    if (!turn.answered()) return rv;
    // An answer with nothing after the return value leaves every attribute as the caller passed it
    // and returns rv unchanged.
    if (turn.in().atEnd()) return rv;
    // Otherwise the child must echo the attribute count. Each attribute then gets the driver's
    // length, and bytes up to the caller's own buffer length.
    if (turn.in().u64() != count) return CKR_GENERAL_ERROR;
    for (CK_ULONG i = 0; i < count; ++i) {
        const CK_ULONG length = turn.in().u64();
        std::uint64_t got = 0;
        const std::uint8_t* data = turn.in().optBytes(got);
        if (!turn.in().good()) return CKR_GENERAL_ERROR;
        if (data != nullptr && attributes[i].pValue != nullptr)
            std::memcpy(attributes[i].pValue, data, std::min<std::uint64_t>(got, attributes[i].ulValueLen));
        // The length is written after the copy because the copy is bounded by the caller's
        // original ulValueLen. Whatever length the driver reports is passed on unchanged.
        attributes[i].ulValueLen = length;
    }
    // checked() catches fields left over after the last attribute.
    return turn.checked(rv);
    FORWARD_END
}

// Shared by the four operations that start with a mechanism and a key. The fields go out in the
// order session, mechanism, key.
template <Op op>
CK_RV initCall(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key,
               const char* name) {
    FORWARD_BEGIN(op)
    UNTAG(session, raw, CKR_SESSION_HANDLE_INVALID)
    UNTAG(key, rawKey, CKR_KEY_HANDLE_INVALID)
    turn.out().u64(raw);
    // A mechanism that cannot be written fails before run(), so the driver never receives the
    // call.
    if (!writeMechanism(turn.out(), mechanism)) return CKR_MECHANISM_PARAM_INVALID;
    turn.out().u64(rawKey);
    return turn.checked(turn.run(name));
    FORWARD_END
}

CK_RV signInit(CK_SESSION_HANDLE s, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE k) {
    return initCall<Op::signInit>(s, m, k, "C_SignInit");
}
CK_RV verifyRecoverInit(CK_SESSION_HANDLE s, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE k) {
    return initCall<Op::verifyRecoverInit>(s, m, k, "C_VerifyRecoverInit");
}
CK_RV encryptInit(CK_SESSION_HANDLE s, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE k) {
    return initCall<Op::encryptInit>(s, m, k, "C_EncryptInit");
}
CK_RV decryptInit(CK_SESSION_HANDLE s, CK_MECHANISM_PTR m, CK_OBJECT_HANDLE k) {
    return initCall<Op::decryptInit>(s, m, k, "C_DecryptInit");
}

// Single-part and update calls. The input is sent in full, while the output is described only by
// whether a buffer exists and its capacity.
template <Op op>
CK_RV dataCall(CK_SESSION_HANDLE session, CK_BYTE_PTR input, CK_ULONG inputLength, CK_BYTE_PTR output,
               CK_ULONG_PTR outputLength, const char* name) {
    // Checked before a Turn is made, so bad arguments never reach the child.
    if (outputLength == nullptr || (input == nullptr && inputLength > 0)) return CKR_ARGUMENTS_BAD;
    FORWARD_BEGIN(op)
    UNTAG(session, raw, CKR_SESSION_HANDLE_INVALID)
    const CK_ULONG capacity = output != nullptr ? std::min(*outputLength, kMaxOutput) : 0;
    turn.out().u64(raw);
    turn.out().optBytes(input, inputLength);
    turn.out().u64(output != nullptr ? 1 : 0);
    turn.out().u64(capacity);
    const CK_RV rv = turn.run(name);
    if (!turn.answered()) return rv;
    return readOutput(turn, rv, output, capacity, outputLength);
    FORWARD_END
}

CK_RV sign(CK_SESSION_HANDLE s, CK_BYTE_PTR in, CK_ULONG inLen, CK_BYTE_PTR out, CK_ULONG_PTR outLen) {
    return dataCall<Op::sign>(s, in, inLen, out, outLen, "C_Sign");
}
CK_RV verifyRecover(CK_SESSION_HANDLE s, CK_BYTE_PTR in, CK_ULONG inLen, CK_BYTE_PTR out,
                    CK_ULONG_PTR outLen) {
    return dataCall<Op::verifyRecover>(s, in, inLen, out, outLen, "C_VerifyRecover");
}
CK_RV encrypt(CK_SESSION_HANDLE s, CK_BYTE_PTR in, CK_ULONG inLen, CK_BYTE_PTR out, CK_ULONG_PTR outLen) {
    return dataCall<Op::encrypt>(s, in, inLen, out, outLen, "C_Encrypt");
}
CK_RV decrypt(CK_SESSION_HANDLE s, CK_BYTE_PTR in, CK_ULONG inLen, CK_BYTE_PTR out, CK_ULONG_PTR outLen) {
    return dataCall<Op::decrypt>(s, in, inLen, out, outLen, "C_Decrypt");
}
CK_RV encryptUpdate(CK_SESSION_HANDLE s, CK_BYTE_PTR in, CK_ULONG inLen, CK_BYTE_PTR out,
                    CK_ULONG_PTR outLen) {
    return dataCall<Op::encryptUpdate>(s, in, inLen, out, outLen, "C_EncryptUpdate");
}
CK_RV decryptUpdate(CK_SESSION_HANDLE s, CK_BYTE_PTR in, CK_ULONG inLen, CK_BYTE_PTR out,
                    CK_ULONG_PTR outLen) {
    return dataCall<Op::decryptUpdate>(s, in, inLen, out, outLen, "C_DecryptUpdate");
}

// Like dataCall without input, for the last step of multi-part encryption or decryption.
template <Op op>
CK_RV finalCall(CK_SESSION_HANDLE session, CK_BYTE_PTR output, CK_ULONG_PTR outputLength, const char* name) {
    if (outputLength == nullptr) return CKR_ARGUMENTS_BAD;
    FORWARD_BEGIN(op)
    UNTAG(session, raw, CKR_SESSION_HANDLE_INVALID)
    const CK_ULONG capacity = output != nullptr ? std::min(*outputLength, kMaxOutput) : 0;
    turn.out().u64(raw);
    turn.out().u64(output != nullptr ? 1 : 0);
    turn.out().u64(capacity);
    const CK_RV rv = turn.run(name);
    if (!turn.answered()) return rv;
    return readOutput(turn, rv, output, capacity, outputLength);
    FORWARD_END
}

CK_RV encryptFinal(CK_SESSION_HANDLE s, CK_BYTE_PTR out, CK_ULONG_PTR outLen) {
    return finalCall<Op::encryptFinal>(s, out, outLen, "C_EncryptFinal");
}
CK_RV decryptFinal(CK_SESSION_HANDLE s, CK_BYTE_PTR out, CK_ULONG_PTR outLen) {
    return finalCall<Op::decryptFinal>(s, out, outLen, "C_DecryptFinal");
}

CK_RV deriveKey(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE base,
                CK_ATTRIBUTE_PTR attributes, CK_ULONG count, CK_OBJECT_HANDLE_PTR key) {
    // key must be non-null, and a null template is accepted only with a count of zero.
    if (key == nullptr || (attributes == nullptr && count > 0)) return CKR_ARGUMENTS_BAD;
    FORWARD_BEGIN(Op::deriveKey)
    UNTAG(session, raw, CKR_SESSION_HANDLE_INVALID)
    UNTAG(base, rawBase, CKR_KEY_HANDLE_INVALID)
    turn.out().u64(raw);
    // Same order as initCall, followed by the template for the new key. The new handle is tagged
    // for this child only on CKR_OK.
    if (!writeMechanism(turn.out(), mechanism)) return CKR_MECHANISM_PARAM_INVALID;
    turn.out().u64(rawBase);
    writeTemplate(turn.out(), attributes, count);
    const CK_RV rv = turn.run("C_DeriveKey");
    if (!turn.answered()) return rv;
    const CK_ULONG made = turn.in().u64();
    if (!turn.in().atEnd()) return CKR_GENERAL_ERROR;
    if (rv == CKR_OK && !turn.child().tag(made, key)) return CKR_GENERAL_ERROR;
    return rv;
    FORWARD_END
}

// Both handles must untag, or nothing is sent; each has its own error.
CK_RV destroyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) {
    FORWARD_BEGIN(Op::destroyObject)
    UNTAG(session, raw, CKR_SESSION_HANDLE_INVALID)
    UNTAG(object, rawObject, CKR_OBJECT_HANDLE_INVALID)
    turn.out().u64(raw);
    turn.out().u64(rawObject);
    return turn.checked(turn.run("C_DestroyObject"));
    FORWARD_END
}

// Maps a function-pointer type to a stub with exactly that signature that returns
// CKR_FUNCTION_NOT_SUPPORTED, so each stub fits its slot's type.
template <typename F> struct NotSupported;
template <typename... A> struct NotSupported<CK_RV (*)(A...)> {
    static CK_RV call(A...) { return CKR_FUNCTION_NOT_SUPPORTED; }
};

// The list starts zeroed; each entry named below is set, the stubs first and then the forwarded
// functions. The list reports version 2.20.
CK_FUNCTION_LIST makeList() {
    CK_FUNCTION_LIST list{};
    list.version = {2, 20};
#define KV_NOT_SUPPORTED(name) list.name = &NotSupported<decltype(list.name)>::call
    // C_GetFunctionList is a stub too; the table is reached through forwardedCalls().
    KV_NOT_SUPPORTED(C_GetFunctionList);
    KV_NOT_SUPPORTED(C_GetInfo);
    KV_NOT_SUPPORTED(C_GetMechanismList);
    KV_NOT_SUPPORTED(C_GetMechanismInfo);
    KV_NOT_SUPPORTED(C_InitToken);
    KV_NOT_SUPPORTED(C_InitPIN);
    KV_NOT_SUPPORTED(C_CloseAllSessions);
    KV_NOT_SUPPORTED(C_GetOperationState);
    KV_NOT_SUPPORTED(C_SetOperationState);
    KV_NOT_SUPPORTED(C_CreateObject);
    KV_NOT_SUPPORTED(C_CopyObject);
    KV_NOT_SUPPORTED(C_GetObjectSize);
    KV_NOT_SUPPORTED(C_SetAttributeValue);
    KV_NOT_SUPPORTED(C_DigestInit);
    KV_NOT_SUPPORTED(C_Digest);
    KV_NOT_SUPPORTED(C_DigestUpdate);
    KV_NOT_SUPPORTED(C_DigestKey);
    KV_NOT_SUPPORTED(C_DigestFinal);
    KV_NOT_SUPPORTED(C_SignUpdate);
    KV_NOT_SUPPORTED(C_SignFinal);
    KV_NOT_SUPPORTED(C_SignRecoverInit);
    KV_NOT_SUPPORTED(C_SignRecover);
    KV_NOT_SUPPORTED(C_VerifyInit);
    KV_NOT_SUPPORTED(C_Verify);
    KV_NOT_SUPPORTED(C_VerifyUpdate);
    KV_NOT_SUPPORTED(C_VerifyFinal);
    KV_NOT_SUPPORTED(C_DigestEncryptUpdate);
    KV_NOT_SUPPORTED(C_DecryptDigestUpdate);
    KV_NOT_SUPPORTED(C_SignEncryptUpdate);
    KV_NOT_SUPPORTED(C_DecryptVerifyUpdate);
    KV_NOT_SUPPORTED(C_GenerateKey);
    KV_NOT_SUPPORTED(C_GenerateKeyPair);
    KV_NOT_SUPPORTED(C_WrapKey);
    KV_NOT_SUPPORTED(C_UnwrapKey);
    KV_NOT_SUPPORTED(C_SeedRandom);
    KV_NOT_SUPPORTED(C_GenerateRandom);
    KV_NOT_SUPPORTED(C_GetFunctionStatus);
    KV_NOT_SUPPORTED(C_CancelFunction);
    KV_NOT_SUPPORTED(C_WaitForSlotEvent);
#undef KV_NOT_SUPPORTED
    // These 29 entries go through a Turn to the current thread's child.
    list.C_Initialize = initialize;
    list.C_Finalize = finalize;
    list.C_GetSlotList = getSlotList;
    list.C_GetSlotInfo = getSlotInfo;
    list.C_GetTokenInfo = getTokenInfo;
    list.C_OpenSession = openSession;
    list.C_CloseSession = closeSession;
    list.C_GetSessionInfo = getSessionInfo;
    list.C_Login = login;
    list.C_Logout = logout;
    list.C_SetPIN = setPin;
    list.C_FindObjectsInit = findObjectsInit;
    list.C_FindObjects = findObjects;
    list.C_FindObjectsFinal = findObjectsFinal;
    list.C_GetAttributeValue = getAttributeValue;
    list.C_SignInit = signInit;
    list.C_Sign = sign;
    list.C_VerifyRecoverInit = verifyRecoverInit;
    list.C_VerifyRecover = verifyRecover;
    list.C_EncryptInit = encryptInit;
    list.C_Encrypt = encrypt;
    list.C_EncryptUpdate = encryptUpdate;
    list.C_EncryptFinal = encryptFinal;
    list.C_DecryptInit = decryptInit;
    list.C_Decrypt = decrypt;
    list.C_DecryptUpdate = decryptUpdate;
    list.C_DecryptFinal = decryptFinal;
    list.C_DeriveKey = deriveKey;
    list.C_DestroyObject = destroyObject;
    return list;
}

} // namespace

// Built once, on first use, as a function-local static; the reference stays valid for the rest of
// the process.
const CK_FUNCTION_LIST& forwardedCalls() noexcept {
    static const CK_FUNCTION_LIST list = makeList();
    return list;
}

// Installs child for this thread and remembers the one it replaces, so nested scopes restore the
// earlier child in reverse order.
CurrentChild::CurrentChild(DriverChild* child) noexcept : previous_(tCurrent) {
    tCurrent = child;
}

// Restores the previous child, which may be null.
CurrentChild::~CurrentChild() {
    tCurrent = previous_;
}

} // namespace kora::p11
