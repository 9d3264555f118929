// Runs one card driver for the card layer: loads the library named on the command line,
// says whether it loaded, then answers the layer's requests one at a time on the socket
// it inherited (wire::kChannelFd) until the layer closes its end. The layer ends this
// process when the driver hangs or crashes; nothing here outlives the driver's fault.
//
// Requests are checked field by field (LxP11/DriverWire.h): a malformed field gets
// CKR_ARGUMENTS_BAD, a frame that cannot be one ends the program.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "LxP11/DriverWire.h"

namespace {

namespace wire = kora::p11::wire;
using wire::Op;

constexpr int fd = wire::kChannelFd;
// No single attribute value or operation output is larger.
constexpr std::uint64_t kMaxValue = 1u << 20;
// Caps each mechanism parameter, and each of the ECDH shared and public data, at 4096 bytes.
constexpr std::uint64_t kMaxParameter = 4096;
// What C_Finalize may take when the layer has gone.
constexpr unsigned kFinalizeGraceSeconds = 5;

// The driver's function list, filled once by C_GetFunctionList in main; handle and leave
// dereference it without a null check, since main only starts serving after checking it.
CK_FUNCTION_LIST_PTR f = nullptr;
// Set when C_Initialize answers OK or already-initialized, cleared by any finalize request; leave
// finalizes the driver only while it is set.
bool initialized = false;

// A buffer the driver fills, wiped when it goes (decrypted data, secret values).
struct Scratch {
    // At least one byte, so a zero capacity still yields a usable non-null data(); the driver is
    // told the true capacity through its length argument.
    explicit Scratch(std::size_t size) : bytes(std::max<std::size_t>(size, 1)) {}
    // Wiping in the destructor covers every return path of the helpers; copies are deleted so no
    // unwiped duplicate of the bytes can exist.
    ~Scratch() { wire::wipe(bytes.data(), bytes.size()); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::vector<std::uint8_t> bytes;
};

// Loops until exactly length bytes have arrived; EINTR is retried, while end of stream or any
// other error gives false, which main treats as the layer having gone.
bool readFull(void* data, std::size_t length) {
    auto* at = static_cast<std::uint8_t*>(data);
    while (length > 0) {
        const ssize_t got = recv(fd, at, length, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        at += got;
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

// MSG_NOSIGNAL turns a closed peer into an error return rather than SIGPIPE, so a vanished layer
// ends the loop through leave.
bool writeFull(const std::uint8_t* data, std::size_t length) {
    while (length > 0) {
        const ssize_t sent = send(fd, data, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data += sent;
        length -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Ends the process from the request loop, giving an initialized driver its C_Finalize first; _exit
// skips static destructors and atexit handlers.
[[noreturn]] void leave(int status) {
    if (initialized) {
        // A driver that hangs in its finalisation is not waited for.
        alarm(kFinalizeGraceSeconds);
        f->C_Finalize(nullptr);
    }
    _exit(status);
}

// Entries of a function list may be null; such an entry is answered CKR_FUNCTION_NOT_SUPPORTED
// instead of being called.
#define DRIVER_CALL(name, ...) (f->name != nullptr ? f->name(__VA_ARGS__) : CKR_FUNCTION_NOT_SUPPORTED)

// The count is checked against kMaxItems before resize, so a huge count cannot force a huge
// allocation; each pValue is the pointer optBytes returns, values limited to kMaxValue, and a
// failure anywhere shows in the final in.good().
bool readTemplate(wire::Reader& in, std::vector<CK_ATTRIBUTE>& attributes) {
    const std::uint64_t count = in.u64();
    if (count > wire::kMaxItems) return false;
    attributes.resize(count);
    for (CK_ATTRIBUTE& attribute : attributes) {
        attribute.type = in.u64();
        std::uint64_t length = 0;
        attribute.pValue = const_cast<std::uint8_t*>(in.optBytes(length, kMaxValue));
        attribute.ulValueLen = length;
    }
    return in.good();
}

// ecdh lives beside mechanism because, for an ECDH parameter, pParameter points at it; a copy of
// this struct would still point at the original's ecdh, so it is used only where it was filled.
struct Mechanism {
    CK_MECHANISM mechanism{};
    CK_ECDH1_DERIVE_PARAMS ecdh{};
};

// The parameter kind decides the layout: none reads nothing, bytes needs the bytes present, ecdh1
// reads a KDF and two optional byte strings; an unknown kind answers false without reading
// further.
bool readMechanism(wire::Reader& in, Mechanism& out) {
    out.mechanism.mechanism = in.u64();
    const auto kind = static_cast<wire::ParameterKind>(in.u64());
    std::uint64_t length = 0;
    switch (kind) {
    case wire::ParameterKind::none:
        break;
    case wire::ParameterKind::bytes:
        out.mechanism.pParameter = const_cast<std::uint8_t*>(in.bytes(length, kMaxParameter));
        out.mechanism.ulParameterLen = length;
        break;
    case wire::ParameterKind::ecdh1:
        out.ecdh.kdf = in.u64();
        out.ecdh.pSharedData = const_cast<std::uint8_t*>(in.optBytes(length, kMaxParameter));
        out.ecdh.ulSharedDataLen = length;
        out.ecdh.pPublicData = const_cast<std::uint8_t*>(in.optBytes(length, kMaxParameter));
        out.ecdh.ulPublicDataLen = length;
        out.mechanism.pParameter = &out.ecdh;
        out.mechanism.ulParameterLen = sizeof out.ecdh;
        break;
    default:
        return false;
    }
    return in.good();
}

using DataCall = CK_RV (*)(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR);
using FinalCall = CK_RV (*)(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR);
using InitCall = CK_RV (*)(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE);

// The rv and the driver's length go out every time, so a size query or CKR_BUFFER_TOO_SMALL still
// tells the layer the needed size; bytes go out only on OK with an output buffer and a length
// within capacity, e.g. capacity 256 with a reported 300 sends 300 and no bytes.
void answerOutput(wire::Writer& out, CK_RV rv, bool hasOutput, const Scratch& output, CK_ULONG length,
                  std::uint64_t capacity) {
    out.u64(rv);
    out.u64(length);
    const bool send = rv == CKR_OK && hasOutput && length <= capacity;
    out.optBytes(send ? output.bytes.data() : nullptr, send ? length : 0);
}

// Request layout: session, optional input, an output flag and the output capacity; the argument
// check comes before the null-function check, so a malformed request is CKR_ARGUMENTS_BAD even for
// an unsupported operation.
void dataCall(DataCall call, wire::Reader& in, wire::Writer& out) {
    const CK_SESSION_HANDLE session = in.u64();
    std::uint64_t inputLength = 0;
    auto* input = const_cast<std::uint8_t*>(in.optBytes(inputLength));
    const bool hasOutput = in.u64() != 0;
    const std::uint64_t capacity = in.u64();
    if (!in.atEnd() || capacity > wire::kMaxFrame / 2) return out.u64(CKR_ARGUMENTS_BAD);
    if (call == nullptr) return out.u64(CKR_FUNCTION_NOT_SUPPORTED);
    Scratch output(hasOutput ? capacity : 0);
    // The length starts as the capacity because the PKCS#11 output length is in/out: buffer size
    // going in, produced or needed size coming back.
    CK_ULONG length = capacity;
    const CK_RV rv = call(session, input, inputLength, hasOutput ? output.bytes.data() : nullptr, &length);
    answerOutput(out, rv, hasOutput, output, length, capacity);
}

// Same as dataCall for the final step of a multi-part operation, which takes no input.
void finalCall(FinalCall call, wire::Reader& in, wire::Writer& out) {
    const CK_SESSION_HANDLE session = in.u64();
    const bool hasOutput = in.u64() != 0;
    const std::uint64_t capacity = in.u64();
    if (!in.atEnd() || capacity > wire::kMaxFrame / 2) return out.u64(CKR_ARGUMENTS_BAD);
    if (call == nullptr) return out.u64(CKR_FUNCTION_NOT_SUPPORTED);
    Scratch output(hasOutput ? capacity : 0);
    CK_ULONG length = capacity;
    const CK_RV rv = call(session, hasOutput ? output.bytes.data() : nullptr, &length);
    answerOutput(out, rv, hasOutput, output, length, capacity);
}

// The key handle is read even when the mechanism failed, so one check covers both a bad mechanism
// and trailing bytes; the mechanism stays in this frame for the whole call.
void initCall(InitCall call, wire::Reader& in, wire::Writer& out) {
    const CK_SESSION_HANDLE session = in.u64();
    Mechanism mechanism;
    const bool read = readMechanism(in, mechanism);
    const CK_OBJECT_HANDLE key = in.u64();
    if (!read || !in.atEnd()) return out.u64(CKR_ARGUMENTS_BAD);
    out.u64(call != nullptr ? call(session, &mechanism.mechanism, key) : CKR_FUNCTION_NOT_SUPPORTED);
}

// Two passes: the first reads each type, a has-buffer flag and the asked size, marking wanted
// buffers with a placeholder pointer; the second carves them from one Scratch, e.g. asks of 10
// (buffer), 5 (none), 20 (buffer) give a total of 30 with offsets 0 and 10.
void getAttributeValue(wire::Reader& in, wire::Writer& out) {
    const CK_SESSION_HANDLE session = in.u64();
    const CK_OBJECT_HANDLE object = in.u64();
    const std::uint64_t count = in.u64();
    if (!in.good() || count > wire::kMaxItems) return out.u64(CKR_ARGUMENTS_BAD);
    std::vector<CK_ATTRIBUTE> attributes(count);
    std::vector<std::uint64_t> asked(count);
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        attributes[i].type = in.u64();
        const bool hasValue = in.u64() != 0;
        asked[i] = in.u64();
        // An asked size over kMaxValue marks the reader failed, so the request is rejected after
        // the loop.
        if (asked[i] > kMaxValue) in.fail();
        attributes[i].ulValueLen = asked[i];
        attributes[i].pValue = hasValue ? reinterpret_cast<void*>(1) : nullptr; // placed below
        // The total is bounded by kMaxItems times kMaxValue, each checked first, before the
        // half-frame check applies.
        if (hasValue) total += asked[i];
    }
    if (!in.atEnd() || total > wire::kMaxFrame / 2) return out.u64(CKR_ARGUMENTS_BAD);
    Scratch values(total);
    std::uint64_t at = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (attributes[i].pValue == nullptr) continue;
        attributes[i].pValue = values.bytes.data() + at;
        at += asked[i];
    }
    const CK_RV rv = DRIVER_CALL(C_GetAttributeValue, session, object, attributes.data(), count);
    out.u64(rv);
    out.u64(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        const CK_ULONG length = attributes[i].ulValueLen;
        out.u64(length);
        // Values go out only for an attribute that had a buffer, whose reported length is real and
        // within what was asked, and under the return codes for which PKCS#11 still fills the
        // other attributes; the length itself always goes out.
        const bool send = attributes[i].pValue != nullptr && length != CK_UNAVAILABLE_INFORMATION &&
                          length <= asked[i] &&
                          (rv == CKR_OK || rv == CKR_ATTRIBUTE_SENSITIVE ||
                           rv == CKR_ATTRIBUTE_TYPE_INVALID || rv == CKR_BUFFER_TOO_SMALL);
        out.optBytes(send ? attributes[i].pValue : nullptr, send ? length : 0);
    }
}

// The info structure goes out as its raw bytes, also when rv is an error, in which case it is the
// zero-initialized value; the layer reads it with the same layout.
template <typename Info> void infoAnswer(CK_RV rv, const Info& info, wire::Writer& out) {
    out.u64(rv);
    out.bytes(&info, sizeof info);
}

// Writes exactly one answer per request: each case checks that nothing trails its fields, and an
// unknown operation is CKR_FUNCTION_NOT_SUPPORTED.
void handle(wire::Reader& in, wire::Writer& out) {
    const auto op = static_cast<Op>(in.u64());
    if (!in.good()) return out.u64(CKR_ARGUMENTS_BAD);
    switch (op) {
    case Op::initialize: {
        if (!in.atEnd()) return out.u64(CKR_ARGUMENTS_BAD);
        // Called directly, not through DRIVER_CALL, because main refused a list without
        // C_Initialize.
        const CK_RV rv = f->C_Initialize(nullptr);
        // Already-initialized also counts, so leave still finalizes a driver that reports it was
        // initialized before.
        if (rv == CKR_OK || rv == CKR_CRYPTOKI_ALREADY_INITIALIZED) initialized = true;
        return out.u64(rv);
    }
    case Op::finalize: {
        if (!in.atEnd()) return out.u64(CKR_ARGUMENTS_BAD);
        const CK_RV rv = f->C_Finalize(nullptr);
        // Cleared whatever C_Finalize answers, so leave will not finalize a second time.
        initialized = false;
        return out.u64(rv);
    }
    case Op::getSlotList: {
        const CK_BBOOL present = in.u64() != 0 ? CK_TRUE : CK_FALSE;
        const bool hasList = in.u64() != 0;
        CK_ULONG count = in.u64();
        if (!in.atEnd() || count > wire::kMaxItems) return out.u64(CKR_ARGUMENTS_BAD);
        // At least one element keeps data() non-null for a zero count; the copy loop stops at the
        // vector's size, so a driver reporting more slots than fit sends only those held.
        std::vector<CK_SLOT_ID> slots(std::max<CK_ULONG>(count, 1));
        const CK_RV rv = DRIVER_CALL(C_GetSlotList, present, hasList ? slots.data() : nullptr, &count);
        out.u64(rv);
        out.u64(count);
        if (rv == CKR_OK && hasList)
            for (CK_ULONG i = 0; i < std::min<CK_ULONG>(count, slots.size()); ++i)
                out.u64(slots[i]);
        return;
    }
    case Op::getSlotInfo: {
        const CK_SLOT_ID slot = in.u64();
        if (!in.atEnd()) return out.u64(CKR_ARGUMENTS_BAD);
        CK_SLOT_INFO info{};
        return infoAnswer(DRIVER_CALL(C_GetSlotInfo, slot, &info), info, out);
    }
    case Op::getTokenInfo: {
        const CK_SLOT_ID slot = in.u64();
        if (!in.atEnd()) return out.u64(CKR_ARGUMENTS_BAD);
        CK_TOKEN_INFO info{};
        return infoAnswer(DRIVER_CALL(C_GetTokenInfo, slot, &info), info, out);
    }
    case Op::openSession: {
        const CK_SLOT_ID slot = in.u64();
        const CK_FLAGS flags = in.u64();
        if (!in.atEnd()) return out.u64(CKR_ARGUMENTS_BAD);
        // Starts invalid so a failing driver that leaves it untouched sends CK_INVALID_HANDLE; the
        // handle is sent after rv whatever rv is.
        CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
        out.u64(DRIVER_CALL(C_OpenSession, slot, flags, nullptr, nullptr, &session));
        return out.u64(session);
    }
    // These three take only a session handle and share one parse.
    case Op::closeSession:
    case Op::logout:
    case Op::findObjectsFinal: {
        const CK_SESSION_HANDLE session = in.u64();
        if (!in.atEnd()) return out.u64(CKR_ARGUMENTS_BAD);
        if (op == Op::closeSession) return out.u64(DRIVER_CALL(C_CloseSession, session));
        if (op == Op::logout) return out.u64(DRIVER_CALL(C_Logout, session));
        return out.u64(DRIVER_CALL(C_FindObjectsFinal, session));
    }
    case Op::getSessionInfo: {
        const CK_SESSION_HANDLE session = in.u64();
        if (!in.atEnd()) return out.u64(CKR_ARGUMENTS_BAD);
        CK_SESSION_INFO info{};
        return infoAnswer(DRIVER_CALL(C_GetSessionInfo, session, &info), info, out);
    }
    case Op::login: {
        const CK_SESSION_HANDLE session = in.u64();
        const CK_USER_TYPE user = in.u64();
        std::uint64_t length = 0;
        // The PIN may be absent, then passed as null with length 0; present PINs are at most 256
        // bytes.
        auto* pin = const_cast<std::uint8_t*>(in.optBytes(length, 256));
        if (!in.atEnd()) return out.u64(CKR_ARGUMENTS_BAD);
        return out.u64(DRIVER_CALL(C_Login, session, user, pin, length));
    }
    case Op::setPin: {
        const CK_SESSION_HANDLE session = in.u64();
        std::uint64_t oldLength = 0;
        std::uint64_t newLength = 0;
        auto* oldPin = const_cast<std::uint8_t*>(in.optBytes(oldLength, 256));
        auto* newPin = const_cast<std::uint8_t*>(in.optBytes(newLength, 256));
        if (!in.atEnd()) return out.u64(CKR_ARGUMENTS_BAD);
        return out.u64(DRIVER_CALL(C_SetPIN, session, oldPin, oldLength, newPin, newLength));
    }
    case Op::findObjectsInit: {
        const CK_SESSION_HANDLE session = in.u64();
        std::vector<CK_ATTRIBUTE> attributes;
        if (!readTemplate(in, attributes) || !in.atEnd()) return out.u64(CKR_ARGUMENTS_BAD);
        return out.u64(DRIVER_CALL(C_FindObjectsInit, session, attributes.data(), attributes.size()));
    }
    case Op::findObjects: {
        const CK_SESSION_HANDLE session = in.u64();
        const std::uint64_t max = in.u64();
        if (!in.atEnd() || max > wire::kMaxItems) return out.u64(CKR_ARGUMENTS_BAD);
        // The driver gets max as its capacity; the count sent is clamped to max and set to 0 on
        // any error, so a driver reporting more than max cannot make the loop read past the
        // vector.
        std::vector<CK_OBJECT_HANDLE> objects(std::max<std::uint64_t>(max, 1));
        CK_ULONG count = 0;
        const CK_RV rv = DRIVER_CALL(C_FindObjects, session, objects.data(), max, &count);
        out.u64(rv);
        count = rv == CKR_OK ? std::min<CK_ULONG>(count, max) : 0;
        out.u64(count);
        for (CK_ULONG i = 0; i < count; ++i)
            out.u64(objects[i]);
        return;
    }
    case Op::getAttributeValue:
        return getAttributeValue(in, out);
    // The init and data cases pass the entry itself, which may be null; the helpers answer
    // CKR_FUNCTION_NOT_SUPPORTED after checking the arguments.
    case Op::signInit:
        return initCall(f->C_SignInit, in, out);
    case Op::verifyRecoverInit:
        return initCall(f->C_VerifyRecoverInit, in, out);
    case Op::encryptInit:
        return initCall(f->C_EncryptInit, in, out);
    case Op::decryptInit:
        return initCall(f->C_DecryptInit, in, out);
    case Op::sign:
        return dataCall(f->C_Sign, in, out);
    case Op::verifyRecover:
        return dataCall(f->C_VerifyRecover, in, out);
    case Op::encrypt:
        return dataCall(f->C_Encrypt, in, out);
    case Op::decrypt:
        return dataCall(f->C_Decrypt, in, out);
    case Op::encryptUpdate:
        return dataCall(f->C_EncryptUpdate, in, out);
    case Op::decryptUpdate:
        return dataCall(f->C_DecryptUpdate, in, out);
    case Op::encryptFinal:
        return finalCall(f->C_EncryptFinal, in, out);
    case Op::decryptFinal:
        return finalCall(f->C_DecryptFinal, in, out);
    // The mechanism and template are read and checked together before the driver sees either; the
    // new key's handle follows rv, CK_INVALID_HANDLE if the driver left it unset.
    case Op::deriveKey: {
        const CK_SESSION_HANDLE session = in.u64();
        Mechanism mechanism;
        const bool read = readMechanism(in, mechanism);
        const CK_OBJECT_HANDLE base = in.u64();
        std::vector<CK_ATTRIBUTE> attributes;
        if (!read || !readTemplate(in, attributes) || !in.atEnd()) return out.u64(CKR_ARGUMENTS_BAD);
        CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
        out.u64(DRIVER_CALL(C_DeriveKey, session, &mechanism.mechanism, base, attributes.data(),
                            attributes.size(), &key));
        return out.u64(key);
    }
    case Op::destroyObject: {
        const CK_SESSION_HANDLE session = in.u64();
        const CK_OBJECT_HANDLE object = in.u64();
        if (!in.atEnd()) return out.u64(CKR_ARGUMENTS_BAD);
        return out.u64(DRIVER_CALL(C_DestroyObject, session, object));
    }
    default:
        return out.u64(CKR_FUNCTION_NOT_SUPPORTED);
    }
}

// The hello carries the load status and whether C_CreateObject and C_SignUpdate are exported by
// name; false when it cannot be written.
bool sendHello(wire::HostStatus status, bool requiredExports) {
    wire::Writer hello;
    hello.u64(static_cast<std::uint64_t>(status));
    hello.u64(requiredExports ? 1 : 0);
    return hello.finish() && writeFull(hello.data(), hello.size());
}

} // namespace

int main(int argc, char** argv) {
    // Together with MSG_NOSIGNAL, a closed channel shows as a failed write rather than a signal
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    struct stat channel {};
    // The inherited descriptor must be a socket before any driver is loaded; otherwise usage goes
    // to stderr and the exit status is 2.
    if (argc != 2 || fstat(fd, &channel) != 0 || !S_ISSOCK(channel.st_mode)) {
        std::fprintf(stderr,
                     "usage: %s DRIVER (started by the card layer, with its channel on descriptor %d)\n",
                     argc > 0 ? argv[0] : "KoraVeltraDriverHost", fd);
        return 2;
    }
    // RTLD_NOW resolves all the driver's symbols here, so an unresolved one fails the load instead
    // of a later request; RTLD_LOCAL keeps its symbols out of other lookups.
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "KoraVeltraDriverHost: %s\n", dlerror());
        sendHello(wire::HostStatus::notLoadable, false);
        return 1;
    }
    const bool requiredExports =
        dlsym(library, "C_CreateObject") != nullptr && dlsym(library, "C_SignUpdate") != nullptr;
    const auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(library, "C_GetFunctionList"));
    if (getFunctionList == nullptr) {
        sendHello(wire::HostStatus::noFunctionList, requiredExports);
        return 1;
    }
    // The list must name C_Initialize and C_Finalize, since handle and leave call both without a
    // null check.
    if (getFunctionList(&f) != CKR_OK || f == nullptr || f->C_Initialize == nullptr ||
        f->C_Finalize == nullptr) {
        sendHello(wire::HostStatus::badFunctionList, requiredExports);
        return 1;
    }
    if (!sendHello(wire::HostStatus::loaded, requiredExports)) return 1;

    std::vector<std::uint8_t> frame;
    for (;;) {
        // Each request is a 4-byte length read as raw host-order bytes, then the frame; end of
        // stream leaves with 0, while an oversized length leaves with 3, since the stream cannot
        // be followed past it.
        std::uint32_t length = 0;
        if (!readFull(&length, sizeof length)) leave(0);
        if (length > wire::kMaxFrame) leave(3);
        frame.resize(length);
        if (!readFull(frame.data(), length)) leave(0);
        wire::Writer answer;
        {
            wire::Reader request(frame.data(), frame.size());
            handle(request, answer);
        }
        wire::wipe(frame.data(), frame.size());
        if (!answer.finish() || !writeFull(answer.data(), answer.size())) leave(0);
    }
}
