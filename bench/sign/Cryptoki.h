#pragma once
// Owners for the PKCS#11 steps of one signature, each undoing its step when it goes out
// of scope: the driver file (dlopen/dlclose), the initialised library
// (C_Initialize/C_Finalize), a session (C_OpenSession/C_CloseSession) and a user login
// (C_Login/C_Logout). A failing call throws CryptokiError naming the call.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <p11-kit/pkcs11.h>

namespace kora::bench {

class CryptokiError : public std::runtime_error {
public:
    CryptokiError(std::string_view call, CK_RV rv);
};

class DriverLibrary {
public:
    explicit DriverLibrary(const std::string& path); // dlopen and C_GetFunctionList
    ~DriverLibrary();
    DriverLibrary(const DriverLibrary&) = delete;
    DriverLibrary& operator=(const DriverLibrary&) = delete;

    CK_FUNCTION_LIST& functions() const noexcept { return *functions_; }

private:
    void* handle_ = nullptr;
    CK_FUNCTION_LIST_PTR functions_ = nullptr;
};

class InitializedLibrary {
public:
    explicit InitializedLibrary(CK_FUNCTION_LIST& functions);
    ~InitializedLibrary();
    InitializedLibrary(const InitializedLibrary&) = delete;
    InitializedLibrary& operator=(const InitializedLibrary&) = delete;

private:
    CK_FUNCTION_LIST& functions_;
};

class TokenSession {
public:
    TokenSession(CK_FUNCTION_LIST& functions, CK_SLOT_ID slot);
    ~TokenSession();
    TokenSession(const TokenSession&) = delete;
    TokenSession& operator=(const TokenSession&) = delete;

    CK_SESSION_HANDLE handle() const noexcept { return handle_; }

private:
    CK_FUNCTION_LIST& functions_;
    CK_SESSION_HANDLE handle_ = CK_INVALID_HANDLE;
};

class UserLogin {
public:
    UserLogin(CK_FUNCTION_LIST& functions, CK_SESSION_HANDLE session, std::string_view pin);
    ~UserLogin();
    UserLogin(const UserLogin&) = delete;
    UserLogin& operator=(const UserLogin&) = delete;

private:
    CK_FUNCTION_LIST& functions_;
    CK_SESSION_HANDLE session_;
};

// The slot whose token carries the label (C_GetSlotList, C_GetTokenInfo).
CK_SLOT_ID slotOfToken(CK_FUNCTION_LIST& functions, std::string_view tokenLabel);

// The private key with the CKA_ID (C_FindObjectsInit, C_FindObjects, C_FindObjectsFinal).
CK_OBJECT_HANDLE privateKeyWithId(CK_FUNCTION_LIST& functions, CK_SESSION_HANDLE session,
                                  const std::vector<std::uint8_t>& id);

// The key's CKA_MODULUS length in bits; 0 for a key without a modulus (not RSA).
unsigned long rsaModulusBits(CK_FUNCTION_LIST& functions, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key);

// CKM_SHA256_RSA_PKCS over data (C_SignInit, then C_Sign into a buffer of the modulus size).
std::vector<std::uint8_t> signSha256Rsa(CK_FUNCTION_LIST& functions, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key,
                                        std::string_view data);

} // namespace kora::bench
