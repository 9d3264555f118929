#pragma once
// Result codes of the support library, the service and the adapter (61xxx).

namespace kora::result {

constexpr int kSuccess = 0;
constexpr int kFail = 61001;                 // missing information, unreadable value, missing argument
constexpr int kNotANumber = 61003;           // text is not a number or out of range
constexpr int kMissingText = 61004;          // text to convert is missing
constexpr int kMissingValue = 61005;         // a needed value is missing (also an empty version part)
constexpr int kJsonKeyNotFound = 61016;      // a method parameter is missing from the request

// compareVersion answers besides -1, 0 and 1.
constexpr int kVersionTextDiffers = 2;
constexpr int kVersionPartCountDiffers = 3;

} // namespace kora::result

namespace kora::result {

// Codes the service answers to pages.
constexpr int kAdapterNotInPathTable = 61009; // no adapter given, or one outside the path table
constexpr int kNoUsableOrigin = 61012;        // neither Origin nor Referer names the caller
constexpr int kValueStoreFull = 61019;        // every value-store slot holds a live value
constexpr int kServerTooOld = 61203;          // the service is older than the page's minServerVersion
constexpr int kAdapterTooOld = 61204;         // the adapter is older than the page's minLibVersion
constexpr int kAdapterNotLoadable = 61902;    // neither the session copy nor the installed adapter loads
constexpr int kHostNotLoopback = 61904;       // the Host header does not name the loop-back host
constexpr int kNoAdapterEntryPoint = 61906;   // the adapter exports neither entry point
constexpr int kSiteNotUnlocked = 61908;       // the caller's origin may not use this session or stored value

} // namespace kora::result
