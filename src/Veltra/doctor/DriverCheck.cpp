// The PKCS#11 driver folder and the tokens each driver sees. Only the drivers the card
// layer tries (its default driver names) are loaded, initialised, asked for their tokens
// and finalised again, each in a driver host process of its own within the card layer's
// time limits; nothing is logged in to. The other libraries of the folder (the
// system's trust and proxy modules, debugging wrappers) are named as not used and never
// loaded: loading them would run their code for nothing and report them as card drivers.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <p11-kit/pkcs11.h>

#include "DoctorChecks.h"
#include "LxP11/DriverHost.h"
#include "LxP11/DriverList.h"
#include "LxP11/LxP11Codes.h"
#include "platform/Folders.h"

namespace kora::veltra::doctor {
namespace {

namespace fs = std::filesystem;

std::string rvText(CK_RV rv) {
    char text[32];
    std::snprintf(text, sizeof text, "CK_RV 0x%08lX", static_cast<unsigned long>(rv));
    return text;
}

// A fixed-width, blank-padded PKCS#11 text as a plain string.
std::string paddedText(const CK_UTF8CHAR* text, std::size_t size) {
    std::string value(reinterpret_cast<const char*>(text), size);
    value.erase(value.find_last_not_of(" \0", std::string::npos, 2) + 1);
    return value;
}

void checkDriver(DoctorReport& report, const fs::path& file) {
    const std::string name = "pkcs11 " + file.filename().string();
    // The driver runs in a child process of its own, as the card layer runs it: a driver
    // that hangs or crashes is named with the call, and the check goes on.
    CK_RV listed = CKR_OK;
    std::vector<CK_SLOT_ID> slots;
    std::string found;
    std::string failure;
    const int code = p11::probeDriver(
        file.string(),
        [&](const CK_FUNCTION_LIST& functions) {
            CK_ULONG count = 0;
            listed = functions.C_GetSlotList(CK_TRUE, nullptr, &count);
            if (listed == CKR_OK && count > 0) {
                slots.resize(count);
                listed = functions.C_GetSlotList(CK_TRUE, slots.data(), &count);
                slots.resize(listed == CKR_OK ? count : 0);
            }
            for (const CK_SLOT_ID slot : slots) {
                CK_TOKEN_INFO info{};
                std::string token;
                if (functions.C_GetTokenInfo(slot, &info) != CKR_OK)
                    token = "token unreadable";
                else if ((info.flags & CKF_TOKEN_INITIALIZED) == 0)
                    token = "token not initialised";
                else
                    token = "\"" + paddedText(info.label, sizeof info.label) + "\" serial " +
                            paddedText(info.serialNumber, sizeof info.serialNumber);
                found += (found.empty() ? "" : ", ") + ("slot " + std::to_string(slot) + ": " + token);
            }
        },
        &failure);
    if (!failure.empty()) {
        report.warn(name, "the driver failed in its process: " + failure,
                    "update or reinstall the card's driver; the service ends a driver that hangs or crashes");
        return;
    }
    if (code == p11::kDriverNotLoadable) {
        report.warn(name, "cannot be loaded", "reinstall the card's driver");
        return;
    }
    if (code != 0) {
        report.warn(name, "does not start (code " + std::to_string(code) + ")",
                    "check the driver's own configuration");
        return;
    }
    if (listed != CKR_OK) {
        report.warn(name, "C_GetSlotList failed: " + rvText(listed), "check the driver's own configuration");
        return;
    }
    if (slots.empty()) {
        report.ok(name, "loaded; no token present");
        return;
    }
    report.ok(name, std::to_string(slots.size()) + (slots.size() == 1 ? " token: " : " tokens: ") + found);
}

} // namespace

void checkDrivers(DoctorReport& report, const DoctorContext&) {
    const fs::path folder = platform::pkcs11Dir();
    std::error_code error;
    std::vector<fs::path> libraries;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        if (entry->path().extension() == ".so" && !entry->is_directory(error))
            libraries.push_back(entry->path());
    }
    if (error && libraries.empty()) {
        report.fail("pkcs11 folder", folder.string() + " cannot be read: " + error.message(),
                    "install your card's PKCS#11 driver");
        return;
    }
    if (libraries.empty()) {
        report.fail("pkcs11 folder", folder.string() + " holds no driver (*.so)",
                    "install your card's PKCS#11 driver");
        return;
    }
    std::sort(libraries.begin(), libraries.end());
    const std::vector<std::string>& usedNames = p11::defaultDriverNames();
    const auto isUsed = [&](const fs::path& library) {
        return std::find(usedNames.begin(), usedNames.end(), library.filename().string()) != usedNames.end();
    };
    // The card layer tries its names in its own order; the report follows it.
    std::vector<fs::path> used;
    for (const std::string& name : usedNames) {
        const auto found = std::find_if(libraries.begin(), libraries.end(),
                                        [&](const fs::path& library) { return library.filename() == name; });
        if (found != libraries.end()) used.push_back(*found);
    }
    const std::string counted = folder.string() + ": " + std::to_string(libraries.size()) +
                                (libraries.size() == 1 ? " library, " : " libraries, ") +
                                std::to_string(used.size()) + " of them card drivers in use";
    if (used.empty()) {
        std::string names;
        for (const std::string& name : usedNames)
            names += (names.empty() ? "" : ", ") + name;
        report.warn("pkcs11 folder", counted + " (the drivers tried are " + names + ")",
                    "install your card's PKCS#11 driver");
    } else {
        report.ok("pkcs11 folder", counted);
    }
    for (const fs::path& driver : used)
        checkDriver(report, driver);
    for (const fs::path& library : libraries) {
        if (!isUsed(library))
            report.ok(
                "pkcs11 " + library.filename().string(),
                "not used: not a card driver tried by default (a page may still name it), so not loaded");
    }
}

} // namespace kora::veltra::doctor
