#pragma once
// The checks of `--doctor`, one file each; every check adds its own lines to the report.
#include <filesystem>

#include "DoctorReport.h"

namespace kora::veltra::doctor {

struct DoctorContext {
    std::filesystem::path workingFolder;
};

void checkSmartCardService(DoctorReport& report, const DoctorContext& context); // "pcscd", "readers"
void checkDrivers(DoctorReport& report, const DoctorContext& context);          // "pkcs11 ..."
void checkDisplay(DoctorReport& report, const DoctorContext& context);          // "display"
void checkFonts(DoctorReport& report, const DoctorContext& context);            // "fonts"
void checkPorts(DoctorReport& report, const DoctorContext& context);            // "port <n>"
void checkAuthority(DoctorReport& report, const DoctorContext& context);        // "authority", "trust ..."
void checkDomainFiles(DoctorReport& report, const DoctorContext& context);      // "domains ..."
void checkMonitor(DoctorReport& report, const DoctorContext& context);          // "monitor"
void checkTray(DoctorReport& report, const DoctorContext& context);             // "tray"
void checkPrivateFiles(DoctorReport& report, const DoctorContext& context);     // "secret", "folder ..."

} // namespace kora::veltra::doctor
