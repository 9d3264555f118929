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
