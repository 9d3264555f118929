#pragma once
// Result codes of the token layer (9xxx).

namespace kora::p11 {

constexpr int kFunctionFailed = 9005;       // CKR_FUNCTION_FAILED
constexpr int kArgumentsBad = 9006;         // CKR_ARGUMENTS_BAD: not a PKCS#11 driver
constexpr int kDriverFailed = 9016;         // CKR_DEVICE_ERROR: the driver hung or crashed; its process ended
constexpr int kFunctionCanceled = 9021;     // CKR_FUNCTION_CANCELED
constexpr int kPinIncorrect = 9039;         // CKR_PIN_INCORRECT
constexpr int kPinLocked = 9043;            // CKR_PIN_LOCKED
constexpr int kSessionHandleInvalid = 9046; // CKR_SESSION_HANDLE_INVALID
constexpr int kTokenNotPresent = 9056;      // CKR_TOKEN_NOT_PRESENT
constexpr int kUserAlreadyLoggedIn = 9062;  // CKR_USER_ALREADY_LOGGED_IN
constexpr int kUserNotLoggedIn = 9063;      // CKR_USER_NOT_LOGGED_IN
constexpr int kObjectNotFound = 9100;       // no object matches the search
constexpr int kMoreThanOneObject = 9102;    // several objects match where one is required
constexpr int kDriverNotLoadable = 9110;    // the driver file cannot be loaded
constexpr int kNoDriverLoaded = 9111;
constexpr int kSlotOutOfRange = 9112;
constexpr int kUnknownReturnValue = 9999; // a driver return value outside the table

} // namespace kora::p11
