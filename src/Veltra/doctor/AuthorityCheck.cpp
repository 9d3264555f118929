// The local authority: its file, its validity, and its trust in the NSS databases the
// browsers read (Chromium's shared one, the sandboxed ones and each Firefox profile's):
// NSS itself (vfychain) must verify the certificate the running service presents with
// what each database trusts; certutil (run without a shell) tells why when it does not.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <openssl/pem.h>
#include <unistd.h>

#include "Veltra/PortList.h"
#include "PresentedCertificate.h"
#include "DoctorChecks.h"
#include "Veltra/LocalCertificate.h"
#include "VeltraUtil/OpenSslOwners.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Spawn.h"

namespace kora::veltra::doctor {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInstallAdvice = "run KoraVeltra --install-cert";

// The browser databases that exist now, as --install-cert finds them.
std::vector<BrowserDatabase> nssDatabases() {
    std::vector<BrowserDatabase> found = browserPlaces().databases;
    std::erase_if(found, [](const BrowserDatabase& database) { return !hasNssDatabase(database.folder); });
    return found;
}

// The base64 body of the PEM text, without line breaks, to tell one certificate from
// another in certutil's output.
std::string pemBody(const std::string& pem) {
    std::string body;
    std::istringstream lines(pem);
    std::string line;
    bool inside = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with("-----BEGIN"))
            inside = true;
        else if (line.starts_with("-----END"))
            inside = false;
        else if (inside)
            body += line;
    }
    return body;
}

std::string timeText(const ASN1_TIME* time) {
    const BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || ASN1_TIME_print(bio.get(), time) != 1) return "?";
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

// The trust flags certutil lists for the nickname ("C,," and the like); empty when absent.
std::string trustFlags(const std::string& listing) {
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.starts_with(kAuthorityName)) continue;
        line.erase(line.find_last_not_of(" \t\r") + 1); // certutil pads the flags column
        const auto last = line.find_last_of(" \t");
        if (last != std::string::npos) return line.substr(last + 1);
    }
    return {};
}

// The server certificate the trust is proven on: the one the running service presents,
// else the stored one (no service answers).
struct Proof {
    fs::path certificate; // empty when there is none
    std::string source;   // for the report
};

// Whether NSS itself (vfychain) verifies the certificate for a TLS server with what the
// database trusts.
bool nssVerifies(const fs::path& vfychain, const std::string& databaseArgument, const fs::path& certificate) {
    const platform::ProgramRun chain =
        platform::runAndCaptureAll({vfychain, "-d", databaseArgument, "-u", "1", "-a", certificate.string()});
    return chain.exitCode == 0 && chain.output.find("Chain is good") != std::string::npos;
}

void checkTrust(DoctorReport& report, const fs::path& certutil, const BrowserDatabase& database,
                const std::string& body, const std::string& nickname, const Proof& proof) {
    const std::string name = "trust " + database.label;
    const std::string argument = "sql:" + database.folder.string();
    // --install-cert fills every browser database it finds and takes a replaced authority out.
    const std::string advice = kInstallAdvice;
    const fs::path vfychain = platform::findOnPath("vfychain");
    if (!proof.certificate.empty() && !vfychain.empty() && nssVerifies(vfychain, argument, proof.certificate)) {
        report.ok(name, "trusted in " + database.folder.string() + ": it verifies " + proof.source);
        return;
    }
    platform::ProgramRun entry = platform::runAndCaptureAll({certutil, "-L", "-d", argument, "-n", nickname, "-a"});
    if (entry.exitCode != 0) entry = platform::runAndCaptureAll({certutil, "-L", "-d", argument, "-n", kAuthorityName, "-a"});
    if (entry.exitCode != 0) {
        report.warn(name, "the authority is not in " + database.folder.string(), advice);
        return;
    }
    if (body.empty() || pemBody(entry.output).find(body) == std::string::npos) {
        report.warn(name,
                    database.folder.string() + " holds an older authority (or another's of this name), not the one that signed " +
                        (proof.certificate.empty() ? std::string("the server certificates") : proof.source),
                    advice);
        return;
    }
    const platform::ProgramRun listing = platform::runAndCaptureAll({certutil, "-L", "-d", argument});
    const std::string flags = trustFlags(listing.output);
    if (flags.substr(0, flags.find(',')).find('C') == std::string::npos) {
        report.warn(name,
                    "the authority is in " + database.folder.string() + " but not trusted for web sites (\"" +
                        flags + "\")",
                    advice);
        return;
    }
    if (!proof.certificate.empty() && !vfychain.empty()) {
        report.warn(name,
                    "the authority trusted in " + database.folder.string() + " does not verify " + proof.source +
                        " (it was signed by another authority)",
                    "run KoraVeltra --install-cert; if the service still serves the old set, restart it");
        return;
    }
    report.ok(name, "trusted in " + database.folder.string());
}

} // namespace

void checkAuthority(DoctorReport& report, const DoctorContext& context) {
    const fs::path file = credentialFiles(context.workingFolder).authority;
    if (platform::probeFile(file) != platform::FilePresence::present) {
        report.warn("authority", file.string() + " is not there yet", kInstallAdvice);
        report.warn("trust", "nothing to trust without the authority", kInstallAdvice);
        return;
    }
    const BioPtr bio(BIO_new_file(file.c_str(), "r"));
    const X509Ptr certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!certificate) {
        report.fail("authority", file.string() + " cannot be read as a certificate", kInstallAdvice);
        return;
    }
    const ASN1_TIME* notBefore = X509_get0_notBefore(certificate.get());
    const ASN1_TIME* notAfter = X509_get0_notAfter(certificate.get());
    if (X509_cmp_current_time(notBefore) >= 0) {
        report.fail("authority", file.string() + " is valid only from " + timeText(notBefore),
                    "check the clock, then run KoraVeltra --install-cert");
        return;
    }
    if (X509_cmp_current_time(notAfter) <= 0) {
        report.fail("authority", file.string() + " expired " + timeText(notAfter), kInstallAdvice);
        return;
    }
    report.ok("authority", file.string() + " valid until " + timeText(notAfter));

    const fs::path certutil = platform::findOnPath("certutil");
    if (certutil.empty()) {
        report.warn("trust", "certutil is not installed, so the browsers' databases cannot be read",
                    "install it: sudo apt-get install libnss3-tools");
        return;
    }
    const std::vector<BrowserDatabase> databases = nssDatabases();
    if (databases.empty()) {
        report.warn("trust",
                    "no browser certificate database (" + nssDatabaseFolder().string() +
                        ", Firefox profiles) trusts the authority",
                    kInstallAdvice);
        return;
    }
    const std::string authorityPem = platform::readWholeFile(file).value_or("");
    const std::string body = pemBody(authorityPem);
    const std::string nickname = authorityNickname(authorityPem);
    // Proven on what the running service presents; without one, on the stored certificate.
    Proof proof;
    if (const std::string presented = presentedCertificatePem(servicePorts()); !presented.empty()) {
        // In the user's private credentials folder, for vfychain to read.
        const fs::path copy = credentialFiles(context.workingFolder).folder / (".presented-" + std::to_string(::getpid()) + ".crt");
        if (platform::writeFileAtomically(copy, presented, 0600)) proof = {copy, "the certificate the running service presents"};
    } else {
        for (const ServerKeyKind kind : {ServerKeyKind::ecdsaP384, ServerKeyKind::rsa4096}) {
            const fs::path stored = credentialFiles(context.workingFolder).certificate(kind);
            if (platform::probeFile(stored) == platform::FilePresence::present) {
                proof = {stored, "the stored server certificate (no running service answered)"};
                break;
            }
        }
    }
    for (const BrowserDatabase& database : databases)
        checkTrust(report, certutil, database, body, nickname, proof);
    if (proof.source.starts_with("the certificate the running")) {
        std::error_code ignored;
        fs::remove(proof.certificate, ignored);
    }
}

} // namespace kora::veltra::doctor
