#pragma once
// The About box's access codes: the last keys pressed in the box, matched against three
// codes that each switch debug mode. Keys are the virtual-key numbers of the code table
// (letters as their upper-case ASCII, F2-F5 as 0x71-0x74, the middle mouse button as 4),
// taken from where the key sits on the keyboard, not from the character it types, so a
// code is the same keys on a Russian, Greek or any other layout.
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace kora::monitor {

inline constexpr std::size_t kMaxAccessCodeKeys = 63;
inline constexpr std::size_t kKeyHistory = 16;

class AccessCodes {
public:
    // With the three codes of the system registered.
    AccessCodes();
    // False (and logged) for an empty or too long code.
    bool add(std::span<const std::uint8_t> keys);
    // Records a key; true when the latest keys complete a code (the history is emptied).
    bool press(std::uint8_t key);

private:
    std::vector<std::vector<std::uint8_t>> codes_;
    std::deque<std::uint8_t> history_;
};

// The virtual-key number of the key at that place: the key's hardware code as GDK gives
// it (the evdev code plus 8 on X11 and Wayland alike), read as a US keyboard's key.
// 0 for keys no code uses.
std::uint8_t virtualKeyOfKeycode(unsigned hardwareKeycode);
inline constexpr std::uint8_t kVirtualKeyMiddleButton = 0x04;

} // namespace kora::monitor
