#include "Cryptoki.h"

#include <cstdio>

#include <dlfcn.h>

namespace kora::bench {

namespace {

std::string hexCode(CK_RV rv) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lX", rv);
    return text;
}

void check(std::string_view call, CK_RV rv) {
    if (rv != CKR_OK) throw CryptokiError(call, rv);
}

// Destructors report a failing closing call on stderr and carry on.
void report(const char* call, CK_RV rv) noexcept {
    if (rv != CKR_OK) std::fprintf(stderr, "%s failed: 0x%lX\n", call, rv);
}

std::string_view paddedText(const CK_UTF8CHAR* text, std::size_t size) {
    std::string_view view(reinterpret_cast<const char*>(text), size);
    const auto end = view.find_last_not_of(' ');
    return end == std::string_view::npos ? std::string_view() : view.substr(0, end + 1);
}

} // namespace

CryptokiError::CryptokiError(std::string_view call, CK_RV rv)
    : std::runtime_error(std::string(call) + " failed: " + hexCode(rv)) {}

DriverLibrary::DriverLibrary(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) throw std::runtime_error("dlopen " + path + ": " + dlerror());
    auto* getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle_, "C_GetFunctionList"));
    const CK_RV rv = getFunctionList ? getFunctionList(&functions_) : CKR_FUNCTION_NOT_SUPPORTED;
    if (rv != CKR_OK || functions_ == nullptr) {
        dlclose(handle_);
        throw CryptokiError("C_GetFunctionList", rv);
    }
}

DriverLibrary::~DriverLibrary() { dlclose(handle_); }

InitializedLibrary::InitializedLibrary(CK_FUNCTION_LIST& functions) : functions_(functions) {
    check("C_Initialize", functions_.C_Initialize(nullptr));
}

InitializedLibrary::~InitializedLibrary() { report("C_Finalize", functions_.C_Finalize(nullptr)); }

TokenSession::TokenSession(CK_FUNCTION_LIST& functions, CK_SLOT_ID slot) : functions_(functions) {
    check("C_OpenSession", functions_.C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                                                    &handle_));
}

TokenSession::~TokenSession() { report("C_CloseSession", functions_.C_CloseSession(handle_)); }

UserLogin::UserLogin(CK_FUNCTION_LIST& functions, CK_SESSION_HANDLE session, std::string_view pin)
    : functions_(functions), session_(session) {
    std::vector<CK_UTF8CHAR> pinBytes(pin.begin(), pin.end());
    check("C_Login", functions_.C_Login(session_, CKU_USER, pinBytes.data(), pinBytes.size()));
}

UserLogin::~UserLogin() { report("C_Logout", functions_.C_Logout(session_)); }

CK_SLOT_ID slotOfToken(CK_FUNCTION_LIST& functions, std::string_view tokenLabel) {
    CK_ULONG count = 0;
    check("C_GetSlotList", functions.C_GetSlotList(CK_TRUE, nullptr, &count));
    std::vector<CK_SLOT_ID> slots(count);
    check("C_GetSlotList", functions.C_GetSlotList(CK_TRUE, slots.data(), &count));
    slots.resize(count);
    for (const CK_SLOT_ID slot : slots) {
        CK_TOKEN_INFO info{};
        if (functions.C_GetTokenInfo(slot, &info) != CKR_OK) continue;
        if (paddedText(info.label, sizeof info.label) == tokenLabel) return slot;
    }
    throw std::runtime_error("no token labelled " + std::string(tokenLabel));
}

CK_OBJECT_HANDLE privateKeyWithId(CK_FUNCTION_LIST& functions, CK_SESSION_HANDLE session,
                                  const std::vector<std::uint8_t>& id) {
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    std::vector<std::uint8_t> idBytes = id;
    CK_ATTRIBUTE filter[] = {{CKA_CLASS, &keyClass, sizeof keyClass},
                             {CKA_ID, idBytes.data(), static_cast<CK_ULONG>(idBytes.size())}};
    check("C_FindObjectsInit", functions.C_FindObjectsInit(session, filter, 2));
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    CK_ULONG found = 0;
    const CK_RV rv = functions.C_FindObjects(session, &key, 1, &found);
    check("C_FindObjectsFinal", functions.C_FindObjectsFinal(session));
    check("C_FindObjects", rv);
    if (found == 0) throw std::runtime_error("no private key with the given CKA_ID");
    return key;
}

unsigned long rsaModulusBits(CK_FUNCTION_LIST& functions, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key) {
    CK_ATTRIBUTE modulus{CKA_MODULUS, nullptr, 0};
    if (functions.C_GetAttributeValue(session, key, &modulus, 1) != CKR_OK ||
        modulus.ulValueLen == CK_UNAVAILABLE_INFORMATION)
        return 0;
    return modulus.ulValueLen * 8;
}

std::vector<std::uint8_t> signSha256Rsa(CK_FUNCTION_LIST& functions, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key,
                                        std::string_view data) {
    CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
    check("C_SignInit", functions.C_SignInit(session, &mechanism, key));
    std::vector<CK_BYTE> input(data.begin(), data.end());
    std::vector<std::uint8_t> signature(512); // an RSA-4096 signature fits
    CK_ULONG length = signature.size();
    check("C_Sign", functions.C_Sign(session, input.data(), input.size(), signature.data(), &length));
    signature.resize(length);
    return signature;
}

} // namespace kora::bench
