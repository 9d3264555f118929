/*
 * Runs every doctor check in a fixed order against one shared report and returns that report's
 * exit code. Each table entry pairs a name with a check function. The name is used only when the
 * check throws, so a check that breaks still gives one fail line and the remaining checks run.
 */
#include "Veltra/Doctor.h"

#include <exception>

#include "DoctorChecks.h"

namespace kora::veltra {
namespace {

using doctor::DoctorContext;
using doctor::DoctorReport;

struct DoctorCheck {
    const char* name; // for the line of a check that broke down itself
    void (*run)(DoctorReport&, const DoctorContext&);
};

// In the order a supporter goes through them: the card path first, then the service.
constexpr DoctorCheck kChecks[] = {
    {"pcscd", doctor::checkSmartCardService}, {"pkcs11", doctor::checkDrivers},
    {"display", doctor::checkDisplay},        {"fonts", doctor::checkFonts},
    {"ports", doctor::checkPorts},
    {"authority", doctor::checkAuthority},    {"domains", doctor::checkDomainFiles},
    {"monitor", doctor::checkMonitor},        {"tray", doctor::checkTray},
    {"private files", doctor::checkPrivateFiles},
};

} // namespace

int runDoctor(const std::filesystem::path& workingFolder, std::FILE* out) {
    // A null stream falls back to standard output, so callers may pass nullptr.
    if (out == nullptr) out = stdout;
    DoctorReport report(out);
    const DoctorContext context{workingFolder};
    for (const DoctorCheck& check : kChecks) {
        try {
            check.run(report, context);
        } catch (const std::exception& error) {
            report.fail(check.name, std::string("the check itself failed: ") + error.what(),
                        "run it again and send this output to support");
        } catch (...) {
            report.fail(check.name, "the check itself failed",
                        "run it again and send this output to support");
        }
    }
    // The result is 0 unless some line, from any check, was a fail.
    return report.exitCode();
}

} // namespace kora::veltra
