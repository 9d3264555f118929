#include "LxSCUtil/UsbTokens.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <system_error>

#include "component/ComponentLog.h"

namespace kora::scard {

namespace {

// USB PKI tokens and card readers of several makers (numbers as the USB ID list gives
// them). A reader counts as a token while it is plugged in, so pulling out a reader with
// its card is a re-plug as well. CCID devices are served through pcscd, hence the
// provider.
constexpr KnownToken kKnownTokenRows[] = {
    {"SCR3310 smart card reader", "vid_04e6&pid_5116", "pcscd", "USB"},
    {"SCR3311 smart card reader", "vid_04e6&pid_511d", "pcscd", "USB"},
    {"CardMan 3021 / 3121 reader", "vid_076b&pid_3021", "pcscd", "USB"},
    {"3x21 smart card reader", "vid_076b&pid_3031", "pcscd", "USB"},
    {"GemPC Twin smart card reader", "vid_08e6&pid_3437", "pcscd", "USB"},
    {"e-Seal Pro token", "vid_08e6&pid_2202", "pcscd", "USB"},
    {"ePass2000Auto token", "vid_096e&pid_0305", "pcscd", "USB"},
    {"ePass3000GM token", "vid_096e&pid_0309", "pcscd", "USB"},
    {"ACR38 smart card reader", "vid_072f&pid_90cc", "pcscd", "USB"},
    {"ACR39U smart card reader", "vid_072f&pid_b100", "pcscd", "USB"},
    {"AU9540 smart card reader", "vid_058f&pid_9540", "pcscd", "USB"},
    {"cyberJack e-com/pinpad reader", "vid_0c4b&pid_0100", "pcscd", "USB"},
};
constexpr std::span<const KnownToken> kKnownTokens{kKnownTokenRows};

// The first line of a sysfs attribute, lower case, without surrounding blanks.
std::string readAttribute(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string value;
    if (!in || !std::getline(in, value)) return {};
    std::string trimmed;
    for (const char c : value)
        if (!std::isspace(static_cast<unsigned char>(c)))
            trimmed.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return trimmed;
}

struct UsbDevice {
    std::filesystem::path folder;
    std::string matchText; // "vid_xxxx&pid_yyyy"
};

// Calls `visit` for every USB device (interfaces and hubs' ports have no idVendor).
void forEachDevice(const std::function<void(const UsbDevice&)>& visit) {
    const std::filesystem::path devices = sysfsRoot() / "bus/usb/devices";
    std::error_code error;
    for (std::filesystem::directory_iterator it(devices, error), end; !error && it != end;
         it.increment(error)) {
        const std::string vendor = readAttribute(it->path() / "idVendor");
        const std::string product = readAttribute(it->path() / "idProduct");
        if (vendor.empty() || product.empty()) continue;
        visit(UsbDevice{it->path(), "vid_" + vendor + "&pid_" + product});
    }
    if (error) LX_LOG_WARNING("%s: %s", devices.c_str(), error.message().c_str());
}

bool matches(const UsbDevice& device, const KnownToken& row) {
    return row.usbMatch != nullptr && *row.usbMatch != '\0' &&
           device.matchText.find(row.usbMatch) != std::string::npos;
}

} // namespace

std::span<const KnownToken> knownTokens() noexcept {
    return kKnownTokens;
}

std::filesystem::path sysfsRoot() {
    const char* root = std::getenv("KORAVELTRA_SYSFS_ROOT");
    return root != nullptr && *root != '\0' ? std::filesystem::path(root) : std::filesystem::path("/sys");
}

int countTokens(std::span<const KnownToken> table, bool log) noexcept {
    try {
        int count = 0;
        forEachDevice([&](const UsbDevice& device) {
            // A switched-off device is plugged in but unusable: it is not there for
            // the user, and tokenDeviceDisabled reports it.
            if (readAttribute(device.folder / "authorized") == "0") return;
            for (const KnownToken& row : table) {
                if (!matches(device, row)) continue;
                ++count;
                if (log) LX_LOG_NORMAL("Find device %d %s", count, device.matchText.c_str());
            }
        });
        return count;
    } catch (...) {
        return 0;
    }
}

int DetectToken() noexcept {
    return countTokens(knownTokens());
}

int tokenDeviceDisabled(std::span<const KnownToken> table) noexcept {
    try {
        int disabled = 0;
        forEachDevice([&](const UsbDevice& device) {
            for (const KnownToken& row : table) {
                if (!matches(device, row) || readAttribute(device.folder / "authorized") != "0") continue;
                LX_LOG_WARNING("disabled device %s (%s)", device.matchText.c_str(),
                               row.model ? row.model : "");
                disabled = 1;
            }
        });
        return disabled;
    } catch (...) {
        return 0;
    }
}

} // namespace kora::scard
