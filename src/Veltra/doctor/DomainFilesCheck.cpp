// The administrator's allowed-domain files: when one is there, it must be root's own
// plain file that no one else may write (the programs ignore any other).
#include <string>

#include "DoctorChecks.h"
#include "FileSafety.h"
#include "VeltraUtil/DomainListSetting.h"

namespace kora::veltra::doctor {
namespace {

// Turns what lstat finds at the setting path into exactly one report line. An absent file is ok,
// and so is a plain file owned by root that group and others cannot write; every other case is a
// fail.
void checkDomainFile(DoctorReport& report, const char* label, const char* fileName) {
    const std::string name = std::string("domains ") + label;
    const std::string path = domainListSettingPath(fileName);
    const PathFacts facts = lookAt(path);
    // lookAt does not follow links, so a link is reported as a link even when it points at a good
    // file.
    switch (facts.kind) {
    case PathKind::absent:
        report.ok(name, path + " is not there: the built-in list applies");
        return;
    case PathKind::unreadable:
        report.fail(name, path + " cannot be looked at: " + facts.error,
                    "make it readable: sudo chmod 644 " + path);
        return;
    case PathKind::link:
        report.fail(name, path + " is a link, which the programs ignore",
                    "replace it with a plain file that root owns");
        return;
    case PathKind::folder:
    case PathKind::other:
        report.fail(name, path + " is not a plain file", "remove it: sudo rm -r " + path);
        return;
    case PathKind::file:
        break;
    }
    // Only uid 0, root, passes; any other owner gives a fail line that names the uid.
    if (facts.owner != 0) {
        report.fail(name,
                    path + " belongs to uid " + std::to_string(facts.owner) + ", not root, so it is ignored",
                    "give it to root: sudo chown root:root " + path);
        return;
    }
    // 022 masks the group and other write bits. For example, mode 0644 gives 0 and passes, while
    // 0664 gives 020 and fails.
    if ((facts.mode & 022) != 0) {
        report.fail(name,
                    path + " (" + modeText(facts.mode) +
                        ") may be written by others than root, so it is ignored",
                    "close it: sudo chmod go-w " + path);
        return;
    }
    report.ok(name, path + " is root's own (" + modeText(facts.mode) + ")");
}

} // namespace

// The two setting files are checked independently, giving one line each, named "domains adapter"
// and "domains component".
void checkDomainFiles(DoctorReport& report, const DoctorContext&) {
    checkDomainFile(report, "adapter", kAdapterDomainsFile);
    checkDomainFile(report, "component", kComponentDomainsFile);
}

} // namespace kora::veltra::doctor
