#pragma once
// The token layer: loads a PKCS#11 driver, opens sessions on a slot, logs in, finds and
// reads token objects, runs the token's key operations and maps every Cryptoki return
// value to the component's codes. Every operation returns 0 or a code and never throws.
//
// Ownership: a driver file is loaded once per process, however many contexts use it, and
// its library stays loaded to the end of the process. Its life belongs to one module
// object (P11Module.h), the only code that calls C_GetFunctionList, C_Initialize,
// C_Finalize and C_GetSlotList and the only keeper of whether the driver is initialised,
// whether it stays so and which of its slots are hardware readers. Contexts, the
// sessions opened from them and the keys bridged from those share the module: the first
// context to load the file initialises the driver; when the last of them lets go
// (LxXP11_Final, or the destruction of the last session or bridged key still referring
// to it) the driver is finalised, unless its slots are all hardware readers, in which
// case it stays initialised until LxXP11_RenewKeptDrivers. Calls into one driver, and
// every change of its state, are serialised by that module's one mutex; callers hold no
// lock of their own around these operations.
//
// A P11Session owns its Cryptoki session: it is move-only and closes the session when it
// goes (or is given another). A bridged key keeps a borrowed record of the session
// (P11Session::borrow), which does not close it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <p11-kit/pkcs11.h>

#include "LxXCrypt/CryptoHandle.h"
#include "VeltraUtil/SecretBuffer.h"

namespace kora::p11 {

// One loaded driver with its entry points and state; shared by every context of the
// process that loaded the same library.
class P11Module;

struct LibraryContext {
    CK_ULONG slotCount = 0;
    CK_ULONG currentSlot = 0;
    std::vector<CK_SLOT_ID> slots; // slots with a token present
    std::shared_ptr<P11Module> module;
};

class P11Session {
  public:
    P11Session() = default;
    ~P11Session();
    P11Session(P11Session&& other) noexcept;
    P11Session& operator=(P11Session&& other) noexcept;
    P11Session(const P11Session&) = delete;
    P11Session& operator=(const P11Session&) = delete;

    // A record of the same session (driver, handle, last known information) that leaves
    // the session open when it goes: its owner closes it.
    [[nodiscard]] P11Session borrow() const;

    std::uint32_t reserved = 0;
    CK_SESSION_HANDLE handle = CK_INVALID_HANDLE;
    CK_SESSION_INFO info{}; // as last read by C_GetSessionInfo
    std::uint8_t flags = 0;
    std::shared_ptr<P11Module> module;

  private:
    bool borrowed_ = false;
};

// Object kinds of P11Object.
enum class ObjectKind : std::uint32_t {
    any = 0, // search filter only
    data = 16,
    certificate = 17,
    publicKey = 18,
    privateKey = 19,
    desKey = 20,
    des2Key = 21,
    des3Key = 36,
    aesKey = 38,
    rc4Key = 52,
};

using Bytes = std::vector<std::uint8_t>;

// Attribute values of one object, by kind (the fields a kind does not hold stay empty).
struct ObjectValues {
    Bytes value;                              // data: CKA_VALUE; certificate: the DER certificate
    Bytes subject;                            // certificate
    Bytes id;                                 // certificate, keys: CKA_ID
    Bytes issuer;                             // certificate
    Bytes serialNumber;                       // certificate
    CK_KEY_TYPE keyType = CKK_VENDOR_DEFINED; // public and private keys
    Bytes modulus;                            // RSA keys
    Bytes publicExponent;                     // RSA keys
    Bytes ecParams;          // EC keys (for a private key, from the public key with its CKA_ID)
    Bytes ecPoint;           // EC keys
    SecretBytes secretValue; // secret keys: CKA_VALUE (empty when the key is sensitive)
    Bytes iv;                // secret keys: the caller's initialisation vector for CBC modes
};

constexpr std::size_t kLabelSize = 256;

struct P11Object {
    CK_OBJECT_HANDLE handle = 0; // 0: not known yet
    char label[kLabelSize] = {}; // zero-terminated
    CK_ULONG labelLength = 0;    // as read from the token
    ObjectKind kind = ObjectKind::any;
    std::uint8_t isPrivate = 0; // 1: CKA_PRIVATE true
    std::unique_ptr<ObjectValues> values;
};

// Padding arguments of LxXP11_Encrypt / LxXP11_Decrypt for RSA keys.
constexpr int kPaddingPkcs1 = 1;
constexpr int kPaddingNone = 3; // CKM_RSA_X_509

// Cipher selectors of the symmetric operations.
constexpr int kCipherDesEcb = 528;
constexpr int kCipherDesCbc = 529;
constexpr int kCipherDesCbcPad = 530;
constexpr int kCipherDes3Ecb = 544;
constexpr int kCipherDes3Cbc = 545;
constexpr int kCipherDes3CbcPad = 546;
constexpr int kCipherAesEcb = 576;
constexpr int kCipherAesCbc = 577;
constexpr int kCipherAesCbcPad = 578;

constexpr CK_ULONG kMaxObjects = 128; // handles taken by one C_FindObjects call

} // namespace kora::p11

// --- Cryptoki return values -------------------------------------------------------------

// CKR_OK is 0; values of the Cryptoki v2.11 table are 9001..9083; any other value is
// logged with the operation's name and then returned unchanged when it already is a
// component code (5000-5999, 9000-9999) or negative as a signed 32-bit number, else 9999.
[[nodiscard]] int LxXP11_ErrorCode(const char* operation, CK_RV rv) noexcept;

// --- Drivers, slots and sessions ----------------------------------------------------------

// Loads the driver file into the context (letting go of the driver it held): the function
// list, C_Initialize (already initialised counts as success, and only the first context
// of the process initialises), the slots with a token. 9110 the file does not load, 9056
// no slot has a token.
[[nodiscard]] int LxXP11_MTInit(kora::p11::LibraryContext* context, const char* fileName) noexcept;

// Tries every entry of kora::p11::driverList() in order until one loads (a driver that
// answers CKR_FUNCTION_FAILED counts as 9056); then, with more than one slot, chooses the
// reader slot index of kora::p11::readerSlotIndex(). The last entry's code when none loads.
[[nodiscard]] int LxXP11_LoadDriverFromList(kora::p11::LibraryContext* context) noexcept;

// Lets go of the driver (finalised when nothing else uses it and it does not stay
// initialised) and clears the context. A context without a driver is fine.
int LxXP11_Final(kora::p11::LibraryContext* context) noexcept;

// Finalises the drivers that stay initialised between calls and lets them start afresh
// (after pcscd was started again, a kept driver holds handles of the pcscd that went
// away): one that no context uses is initialised again at its next use, one in use at
// once (its users' open sessions end).
void LxXP11_RenewKeptDrivers() noexcept;

// 9112 when index is not below the slot count or there are no slots.
[[nodiscard]] int LxXP11_SetCurrentSlot(kora::p11::LibraryContext* context, CK_ULONG index) noexcept;

// C_GetSlotInfo for every slot of the list; C_GetTokenInfo of the current slot. The blank
// padding of the text fields (and the trailing '0' characters of the token's time field)
// is replaced by zero bytes.
[[nodiscard]] int LxXP11_GetSlotInfo(kora::p11::LibraryContext* context,
                                     std::vector<CK_SLOT_INFO>* infos) noexcept;
[[nodiscard]] int LxXP11_GetTokenInfo(kora::p11::LibraryContext* context, CK_TOKEN_INFO* info) noexcept;

// Opens a serial session (read-write when asked) on the current slot into the record (which
// closes the session it held); 9111 without a driver.
[[nodiscard]] int LxXP11_SessionOpenEx(kora::p11::LibraryContext* context, kora::p11::P11Session* session,
                                       bool readWrite) noexcept;
// C_CloseSession, and the record is cleared (its driver let go); a cleared record gives 9111.
int LxXP11_SessionClose(kora::p11::P11Session* session) noexcept;

// A token that takes its PIN on the reader's keypad (CKF_PROTECTED_AUTHENTICATION_PATH)
// gets no PIN: the login waits for the reader, with the keypad notice (ReaderKeypad.h).
[[nodiscard]] int LxXP11_Login(kora::p11::P11Session* session, const char* pin) noexcept;
// Whether the token of the context's current slot, or of the session, takes its PIN on the
// reader's keypad; false without a driver or when the token cannot be asked.
[[nodiscard]] bool LxXP11_TokenTakesPinOnReader(kora::p11::LibraryContext* context) noexcept;
[[nodiscard]] bool LxXP11_SessionTakesPinOnReader(kora::p11::P11Session* session) noexcept;
int LxXP11_Logout(kora::p11::P11Session* session) noexcept;
// loggedIn is 1 in the user states (read-only or read-write), else 0.
[[nodiscard]] int LxXP11_GetSessionInfo(kora::p11::P11Session* session, int* loggedIn) noexcept;
[[nodiscard]] int LxXP11_ChangePin(kora::p11::P11Session* session, const char* oldPin, CK_ULONG oldLength,
                                   const char* newPin, CK_ULONG newLength) noexcept;

// --- Objects ---------------------------------------------------------------------------

// One search with the caller's template, at most 128 handles.
[[nodiscard]] int LxXP11_FindObject(kora::p11::P11Session* session, CK_ATTRIBUTE* attributes, CK_ULONG count,
                                    CK_OBJECT_HANDLE* handles, CK_ULONG* found) noexcept;

// Every object matching the filter record (kind, label, private flag) with its attribute
// values; objects whose attributes cannot be read are left out. 9063 for a private
// search on a session that is not logged in read-write, without a driver call.
[[nodiscard]] int LxXP11_GetObjectList(kora::p11::P11Session* session, const kora::p11::P11Object* filter,
                                       std::vector<kora::p11::P11Object>* list) noexcept;

// Finds exactly one object by the record's kind, label (or, for a private key without a
// label, its CKA_ID) and private flag, and reads its values into the record. 9063 not
// logged in for a private object, 9100 none, 9102 more than one.
[[nodiscard]] int LxXP11_ReadObject(kora::p11::P11Session* session, kora::p11::P11Object* object) noexcept;

void LxXP11_FreeObject(kora::p11::P11Object* object) noexcept;
void LxXP11_ReleaseObjectList(std::vector<kora::p11::P11Object>* list) noexcept;

// --- Key operations ----------------------------------------------------------------------

// Private key: C_Sign (CKM_ECDSA for EC; CKM_RSA_X_509 for padding 3, else CKM_RSA_PKCS).
// Public key: C_Encrypt with the same RSA choice. outLength: buffer size in, result length out.
[[nodiscard]] int LxXP11_Encrypt(kora::p11::P11Session* session, kora::p11::P11Object* key,
                                 const std::uint8_t* input, CK_ULONG inputLength, std::uint8_t* output,
                                 CK_ULONG* outLength, int padding) noexcept;
// Private key: C_Decrypt; public key: C_VerifyRecover; the same mechanism rule.
[[nodiscard]] int LxXP11_Decrypt(kora::p11::P11Session* session, kora::p11::P11Object* key,
                                 const std::uint8_t* input, CK_ULONG inputLength, std::uint8_t* output,
                                 CK_ULONG* outLength, int padding) noexcept;

// C_DeriveKey with CKM_ECDH1_DERIVE into a session secret of keyLength bytes (32 when 0),
// whose CKA_VALUE lands in secret. The derived object is destroyed on every path.
[[nodiscard]] int LxXP11_ECDHComputeKey(kora::p11::P11Session* session, kora::p11::P11Object* key,
                                        const std::uint8_t* peerPoint, CK_ULONG peerPointLength,
                                        CK_ULONG keyLength, kora::SecretBytes* secret) noexcept;

// Symmetric ciphers on the token with a secret key (kinds 20, 21, 36, 38, 52): the selector
// chooses ECB, CBC or CBC with padding for DES (528-530), DES2/DES3 (544-546) and AES
// (576-578) keys; RC4 keys ignore it. CBC modes take the record's iv. Init looks the key up
// when its handle is 0; Update and Final are the driver's calls of the running operation
// (outLength: buffer size in, result length out). Other combinations: 9023.
[[nodiscard]] int LxXP11_EncryptInit(kora::p11::P11Session* session, kora::p11::P11Object* key,
                                     int cipher) noexcept;
[[nodiscard]] int LxXP11_EncryptUpdate(kora::p11::P11Session* session, const std::uint8_t* input,
                                       CK_ULONG inputLength, std::uint8_t* output,
                                       CK_ULONG* outLength) noexcept;
[[nodiscard]] int LxXP11_EncryptFinal(kora::p11::P11Session* session, std::uint8_t* output,
                                      CK_ULONG* outLength) noexcept;
[[nodiscard]] int LxXP11_DecryptInit(kora::p11::P11Session* session, kora::p11::P11Object* key,
                                     int cipher) noexcept;
[[nodiscard]] int LxXP11_DecryptUpdate(kora::p11::P11Session* session, const std::uint8_t* input,
                                       CK_ULONG inputLength, std::uint8_t* output,
                                       CK_ULONG* outLength) noexcept;
[[nodiscard]] int LxXP11_DecryptFinal(kora::p11::P11Session* session, std::uint8_t* output,
                                      CK_ULONG* outLength) noexcept;

// --- Key bridge --------------------------------------------------------------------------

// Turns a key object (kind 18 or 19, values read) into a key handle of the crypto library
// (type 6 for a private key, 7 for a public key) whose EVP_PKEY runs its private
// operations on the token: RSA signatures (PKCS#1 v1.5, PSS, raw) and decryption, ECDSA
// signatures and ECDH (EVP gives ECDSA signatures in DER; the token may answer DER or
// r followed by s). On success the record's values move into the key (the record keeps
// its handle and label; a refused record keeps its values). The key holds a borrowed
// record of the session, which keeps the driver's module but not the session: the caller
// keeps the session open while it uses the key; after that its operations fail with the
// token's code. 5043 any other
// kind, 5005 an EC key not on P-256, P-384 or P-521 or a private key's point off the
// curve, 5002 a public key's point off the curve. flags: unused, 0.
[[nodiscard]] int LxXP11Crypt_P11ToKeyHandle(const kora::p11::P11Session* session, kora::p11::P11Object* key,
                                             int flags, kora::component::CryptoHandle** handle) noexcept;
