/*
 * Recognizes access codes from a sliding window of recent keys, and maps GDK hardware keycodes to
 * virtual-key numbers by where the key sits. The constructor registers the built-in codes; press
 * appends a key to the history and checks whether any code ends there.
 */
#include "about/AccessCodes.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "VeltraUtil/Log.h"

namespace kora::monitor {
namespace {

constexpr std::uint8_t kCode1[] = {0x71, 0x72, 0x73, 0x74, 0x51, 0x57, 0x45, 0x52, 0x54, 0x59, 0x55, 0x49};
constexpr std::uint8_t kCode2[] = {0x57, 0x4B, 0x46, 0x54, 0x4E, 0x52};
constexpr std::uint8_t kCode3[] = {0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04};

// GDK's hardware key codes are the kernel's evdev codes plus 8.
constexpr unsigned kEvdevOffset = 8;

// The rows of a US keyboard as evdev numbers them: each run of keys has consecutive codes.
struct KeyRun {
    unsigned firstEvdev;
    const char* keys; // the virtual-key numbers, one character each
};
constexpr KeyRun kKeyRuns[] = {
    {2, "1234567890"},  // KEY_1 .. KEY_0
    {16, "QWERTYUIOP"}, // KEY_Q .. KEY_P
    {30, "ASDFGHJKL"},  // KEY_A .. KEY_L
    {44, "ZXCVBNM"},    // KEY_Z .. KEY_M
};
constexpr unsigned kEvdevF1 = 59;  // KEY_F1 .. KEY_F10 follow
constexpr unsigned kEvdevF11 = 87; // KEY_F11, KEY_F12
constexpr std::uint8_t kVirtualF1 = 0x70;
constexpr std::uint8_t kVirtualF11 = 0x7A;

} // namespace

AccessCodes::AccessCodes() {
    add(kCode1);
    add(kCode2);
    add(kCode3);
}

bool AccessCodes::add(std::span<const std::uint8_t> keys) {
    if (keys.empty()) {
        const std::string where =
            std::string("Parameter inputCheatCode is null at ") + __FILE__ + " " + std::to_string(__LINE__);
        logError(where.c_str(), "");
        return false;
    }
    if (keys.size() > kMaxAccessCodeKeys) {
        logError(" Init cheat code error, input too long", "");
        return false;
    }
    codes_.emplace_back(keys.begin(), keys.end());
    return true;
}

bool AccessCodes::press(std::uint8_t key) {
    // 0 marks an unmapped key; it is not recorded, so it neither breaks nor extends a code in
    // progress.
    if (key == 0) return false;
    history_.push_back(key);
    // Drops the oldest key, so the history never holds more than kKeyHistory keys.
    if (history_.size() > kKeyHistory) history_.pop_front();
    for (const auto& code : codes_) {
        if (code.size() > history_.size()) continue;
        // Compares from the newest key backwards, so a code matches when it forms the tail of the
        // history, whatever keys came before it.
        if (std::equal(code.rbegin(), code.rend(), history_.rbegin())) {
            // Clearing the history keeps the same keys from counting again towards a later,
            // overlapping code.
            history_.clear();
            return true;
        }
    }
    return false;
}

std::uint8_t virtualKeyOfKeycode(unsigned hardwareKeycode) {
    if (hardwareKeycode < kEvdevOffset) return 0;
    const unsigned evdev = hardwareKeycode - kEvdevOffset;
    for (const auto& run : kKeyRuns) {
        const std::string_view keys = run.keys;
        // Example: hardware code 25 gives evdev 17, which lies in the run starting at 16, so the
        // key is index 1 of that run, 'W'.
        if (evdev >= run.firstEvdev && evdev < run.firstEvdev + keys.size())
            return static_cast<std::uint8_t>(keys[evdev - run.firstEvdev]);
    }
    if (evdev >= kEvdevF1 && evdev < kEvdevF1 + 10)
        return static_cast<std::uint8_t>(kVirtualF1 + (evdev - kEvdevF1));
    if (evdev == kEvdevF11 || evdev == kEvdevF11 + 1)
        return static_cast<std::uint8_t>(kVirtualF11 + (evdev - kEvdevF11));
    return 0;
}

} // namespace kora::monitor
