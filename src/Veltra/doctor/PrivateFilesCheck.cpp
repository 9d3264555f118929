// The user's private files and folders: the message secret (0600, the user's own) and the
// working, runtime and TLS folders (the user's own, writable by no one else). Links are
// never followed.
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "DoctorChecks.h"
#include "FileSafety.h"
#include "Veltra/LocalCertificate.h"
#include "platform/Folders.h"

namespace kora::veltra::doctor {
namespace {

namespace fs = std::filesystem;

// Findings go from the most basic to the least: the kind of path, then the owner, then the mode.
// The first failure ends the check with its remedy.
void checkSecret(DoctorReport& report) {
    const std::string path = (platform::userConfigDir() / "message-secret").string();
    const PathFacts facts = lookAt(path);
    switch (facts.kind) {
    case PathKind::absent:
        report.ok("secret", path + " is not made yet (the programs make it when needed)");
        return;
    case PathKind::unreadable:
        // The remedy gives the user rights on the secret's folder, so that the folder can be
        // looked into.
        report.fail("secret", path + " cannot be looked at: " + facts.error,
                    "make its folder yours: chmod u+rwx " + fs::path(path).parent_path().string());
        return;
    case PathKind::link:
    case PathKind::folder:
    case PathKind::other:
        report.fail("secret", path + " is not a plain file, so the programs refuse it",
                    "remove it (the programs make a new one): rm -r " + path);
        return;
    case PathKind::file:
        break;
    }
    if (facts.owner != ::geteuid()) {
        report.fail("secret", path + " belongs to uid " + std::to_string(facts.owner) + ", not to you",
                    "remove it (the programs make a new one): sudo rm " + path);
        return;
    }
    // Any group or other bit fails: 0600 & 077 is 0 and passes, while 0640 & 077 is 040 and fails.
    if ((facts.mode & 077) != 0) {
        report.fail("secret", path + " is " + modeText(facts.mode) + ", readable or writable by others",
                    "close it: chmod 600 " + path);
        return;
    }
    report.ok("secret", path + " is yours and " + modeText(facts.mode));
}

// Same order as checkSecret, except that a missing folder is fine and only the write bits for
// group and others matter.
void checkFolder(DoctorReport& report, const char* label, const fs::path& folder) {
    const std::string name = std::string("folder ") + label;
    const std::string path = folder.string();
    const PathFacts facts = lookAt(folder);
    switch (facts.kind) {
    case PathKind::absent:
        report.ok(name, path + " is not there yet (made at the first start)");
        return;
    case PathKind::unreadable:
        report.fail(name, path + " cannot be looked at: " + facts.error,
                    "make its parent folder yours: sudo chown " + platform::userName() + " " +
                        folder.parent_path().string());
        return;
    case PathKind::link:
        report.fail(name, path + " is a link, which the programs do not follow",
                    "replace it with a folder of your own: rm " + path);
        return;
    case PathKind::file:
    case PathKind::other:
        report.fail(name, path + " is not a folder", "remove it: rm " + path);
        return;
    case PathKind::folder:
        break;
    }
    if (facts.owner != ::geteuid()) {
        report.fail(name, path + " belongs to uid " + std::to_string(facts.owner) + ", not to you",
                    "make it yours: sudo chown -R " + platform::userName() + " " + path);
        return;
    }
    // 0755 & 022 is 0 and passes; 0775 & 022 is 020, which is group-writable, and fails.
    if ((facts.mode & 022) != 0) {
        report.fail(name, path + " (" + modeText(facts.mode) + ") may be written by others",
                    "close it: chmod go-w " + path);
        return;
    }
    report.ok(name, path + " is yours (" + modeText(facts.mode) + ")");
}

// The per-user runtime folder as platform::runtimeDir() names it, looked at without
// making it (runtimeDir() makes it, and this check only looks). Without $XDG_RUNTIME_DIR
// it lies in /tmp/KoraVeltra-<uid>, which another user may have made first.
void checkRuntimeFolder(DoctorReport& report) {
    // A fault the platform finds in the runtime folder is reported with its own text and remedy,
    // and it ends the check.
    if (const auto fault = platform::runtimeFolderFault(false)) {
        report.fail("folder runtime", fault->folder.string() + " " + fault->problem, fault->remedy);
        return;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // $XDG_RUNTIME_DIR counts only when it is set and absolute. Otherwise, for euid 1000, the
    // folder looked at is /tmp/KoraVeltra-1000/KoraVeltra.
    const fs::path base = runtime != nullptr && *runtime == '/'
                              ? fs::path(runtime)
                              : fs::path("/tmp") / ("KoraVeltra-" + std::to_string(::geteuid()));
    checkFolder(report, "runtime", base / "KoraVeltra");
}

} // namespace

// Four findings come in a fixed order: the secret, then the working, runtime and TLS folders. The
// TLS folder is the one credentialFiles derives from the working folder.
void checkPrivateFiles(DoctorReport& report, const DoctorContext& context) {
    checkSecret(report);
    checkFolder(report, "working", context.workingFolder);
    checkRuntimeFolder(report);
    checkFolder(report, "tls", credentialFiles(context.workingFolder).folder);
}

} // namespace kora::veltra::doctor
