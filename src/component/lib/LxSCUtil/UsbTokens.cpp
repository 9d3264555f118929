#include "LxSCUtil/UsbTokens.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <system_error>

#include "component/ComponentLog.h"

namespace kora::scard {

namespace {

// No rows are built in yet: which makers' tokens the re-plug procedure watches is
// decided with the deployment. The counting works on any table.
constexpr std::span<const KnownToken> kKnownTokens{};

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

int countTokens(std::span<const KnownToken> table) noexcept {
    try {
        int count = 0;
        forEachDevice([&](const UsbDevice& device) {
            for (const KnownToken& row : table) {
                if (!matches(device, row)) continue;
                ++count;
                LX_LOG_NORMAL("Find device %d %s", count, device.matchText.c_str());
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
