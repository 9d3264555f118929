#include "about/AccessCodes.h"

#include <algorithm>
#include <string>

#include "VeltraUtil/Log.h"

namespace kora::monitor {
namespace {

constexpr std::uint8_t kCode1[] = {0x71, 0x72, 0x73, 0x74, 0x51, 0x57, 0x45, 0x52, 0x54, 0x59, 0x55, 0x49};
constexpr std::uint8_t kCode2[] = {0x57, 0x4B, 0x46, 0x54, 0x4E, 0x52};
constexpr std::uint8_t kCode3[] = {0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04};

// GDK key values of the keys the codes use (gdk/gdkkeysyms.h).
constexpr unsigned kKeyF1 = 0xffbe;
constexpr unsigned kKeyF12 = 0xffc9;
constexpr std::uint8_t kVirtualF1 = 0x70;

} // namespace

AccessCodes::AccessCodes() {
    add(kCode1);
    add(kCode2);
    add(kCode3);
}

bool AccessCodes::add(std::span<const std::uint8_t> keys) {
    if (keys.empty()) {
        const std::string where = std::string("Parameter inputCheatCode is null at ") + __FILE__ + " " +
                                  std::to_string(__LINE__);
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
    if (key == 0) return false;
    history_.push_back(key);
    if (history_.size() > kKeyHistory) history_.pop_front();
    for (const auto& code : codes_) {
        if (code.size() > history_.size()) continue;
        if (std::equal(code.rbegin(), code.rend(), history_.rbegin())) {
            history_.clear();
            return true;
        }
    }
    return false;
}

std::uint8_t virtualKeyOf(unsigned keyval) {
    if (keyval >= 'a' && keyval <= 'z') return static_cast<std::uint8_t>(keyval - 'a' + 'A');
    if ((keyval >= 'A' && keyval <= 'Z') || (keyval >= '0' && keyval <= '9')) return static_cast<std::uint8_t>(keyval);
    if (keyval >= kKeyF1 && keyval <= kKeyF12) return static_cast<std::uint8_t>(kVirtualF1 + (keyval - kKeyF1));
    return 0;
}

} // namespace kora::monitor
