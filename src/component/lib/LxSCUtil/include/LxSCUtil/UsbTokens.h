#pragma once
// USB tokens and readers the card layer knows by their USB numbers, found in sysfs
// (/sys/bus/usb/devices/*/idVendor and idProduct; the root is KORAVELTRA_SYSFS_ROOT
// when set, for tests).
#include <filesystem>
#include <span>
#include <string>

namespace kora::scard {

struct KnownToken {
    const char* model;
    // "vid_" and the vendor number, optionally followed by "&pid_" and the product
    // number, each as four lower-case hex digits; found in a device's
    // "vid_xxxx&pid_yyyy" text.
    const char* usbMatch;
    const char* provider;
    const char* bus; // "USB", "HID" or "USBSTOR"
};

// The built-in rows.
[[nodiscard]] std::span<const KnownToken> knownTokens() noexcept;

// The sysfs root: KORAVELTRA_SYSFS_ROOT, else "/sys".
[[nodiscard]] std::filesystem::path sysfsRoot();

// The number of present USB devices matching the rows; a device counts once for each
// row it matches, a switched-off one (its "authorized" file reads 0) not at all.
// Unreadable folders count as no device. `log`: a line per device found (the re-plug
// procedure, which looks many times a second, leaves it off).
[[nodiscard]] int countTokens(std::span<const KnownToken> table, bool log = true) noexcept;

// countTokens over the built-in rows.
[[nodiscard]] int DetectToken() noexcept;

// 1 when a device matching a row is present but switched off (its "authorized" file
// reads 0), else 0.
[[nodiscard]] int tokenDeviceDisabled(std::span<const KnownToken> table) noexcept;

} // namespace kora::scard
