#pragma once
// Result codes of the crypto component (5xxx), stored in lastError by every method.

namespace kora::component {

constexpr int kOk = 0;
constexpr int kGeneralFailure = 5001;        // result cannot be filled; outside library or entry point missing
constexpr int kOutOfMemory = 5002;           // memory or text conversion failed
constexpr int kBufferTooSmall = 5003;        // caller's buffer too small; needed length returned
constexpr int kNotSupported = 5004;          // operation not supported (or not available yet)
constexpr int kBadArgument = 5005;           // missing, empty or malformed argument; missing handle
constexpr int kWrongHandleType = 5006;       // handle of another type
constexpr int kBadBase64 = 5008;             // malformed base64
constexpr int kBadHex = 5009;                // malformed hexadecimal
constexpr int kNoCertificate = 5010;         // no usable certificate on the card
constexpr int kCertificateDecodeFailed = 5040;
constexpr int kPkcs7DecodeFailed = 5042;
constexpr int kPublicKeyDecodeFailed = 5043;
constexpr int kBadEncoding = 5045;           // malformed PEM armour or DER
constexpr int kNotFound = 5050;              // extension or attribute absent
constexpr int kWrongVerificationCode = 5038; // the graphic verification code typed differs
constexpr int kNotSignedData = 5053;
constexpr int kSignInvalidArgument = 5060;
constexpr int kSignFailed = 5061;
constexpr int kEncryptFailed = 5063;         // public-key encryption failed (data too long, unusable key)
constexpr int kDecryptFailed = 5064;         // decryption failed (no recipient for the key, wrong key)
constexpr int kCancelled = 5070;             // the user cancelled or closed a dialog
constexpr int kReplugTimeOut = 5073;         // the re-plug time limit ran out
constexpr int kSmartCardServiceStopped = 5074; // the smart-card service (pcscd) is not running
constexpr int kSignerIndexOutOfRange = 5101;
constexpr int kNoCardReader = 5902;          // no smart-card reader attached
constexpr int kOutputFileNotWritable = 5903;
constexpr int kUrlNotAllowed = 5907;
constexpr int kBadPin = 5909;                // empty PIN, PIN rules broken, new PIN and confirmation differ

} // namespace kora::component
