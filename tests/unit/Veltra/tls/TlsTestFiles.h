#pragma once
// Helpers of the TLS credential tests: reading files, the openssl command line as the
// independent checker, and a credential set made with openssl alone (fast: no RSA 4096,
// and any validity the test wants).
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <cctype>
#include <iterator>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "Veltra/LocalCertificate.h"
#include "platform/Spawn.h"

namespace kora::test {

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// openssl's standard output, or nothing when it failed.
inline std::optional<std::string> openssl(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "openssl");
    return platform::runAndCaptureOutput(arguments);
}

// `openssl verify` of a server certificate for localhost against the authority file.
inline bool opensslVerifiesServer(const std::filesystem::path& authority,
                                  const std::filesystem::path& certificate) {
    const auto output = openssl({"verify", "-CAfile", authority.string(), "-purpose", "sslserver",
                                 "-verify_hostname", "localhost", certificate.string()});
    return output && output->find(": OK") != std::string::npos;
}

inline std::string sha256Fingerprint(const std::filesystem::path& certificate) {
    return openssl({"x509", "-noout", "-fingerprint", "-sha256", "-in", certificate.string()})
        .value_or("none");
}

// A complete set in the folder's "tls" sub-folder, made with openssl: an authority of
// its own, the ECDSA certificate valid for ecdsaDays and the RSA one for rsaDays (RSA
// 2048 keeps it quick; the checks only ask for an RSA key).
inline bool makeSetWithOpenssl(const std::filesystem::path& workingFolder, int ecdsaDays, int rsaDays) {
    const veltra::CredentialFiles files = veltra::credentialFiles(workingFolder);
    std::filesystem::create_directories(files.folder);
    std::filesystem::permissions(files.folder, std::filesystem::perms::owner_all);
    TempFolder scratch;
    const std::string caKey = (scratch / "ca.key").string();
    if (!openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                  caKey, "-subj", "/CN=Test authority", "-days", "3650", "-out", files.authority.string()}))
        return false;
    const struct {
        veltra::ServerKeyKind kind;
        std::vector<std::string> keyOptions;
        int days;
    } servers[] = {
        {veltra::ServerKeyKind::ecdsaP384,
         {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384"},
         ecdsaDays},
        {veltra::ServerKeyKind::rsa4096, {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"}, rsaDays},
    };
    for (const auto& server : servers) {
        const std::string key = files.key(server.kind).string();
        const std::string request = (scratch / "server.csr").string();
        std::vector<std::string> generate = {"genpkey", "-out", key};
        generate.insert(generate.end(), server.keyOptions.begin(), server.keyOptions.end());
        if (!openssl(generate) ||
            !openssl({"req", "-new", "-key", key, "-subj", "/CN=localhost", "-addext",
                      "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1", "-out", request}) ||
            !openssl({"x509", "-req", "-in", request, "-CA", files.authority.string(), "-CAkey", caKey,
                      "-days", std::to_string(server.days), "-copy_extensions", "copy", "-out",
                      files.certificate(server.kind).string()}))
            return false;
        std::filesystem::permissions(key, std::filesystem::perms::owner_read |
                                              std::filesystem::perms::owner_write);
    }
    return true;
}

// The SHA-256 fingerprint as 64 hex digits without colons, "none" when it does not parse.
inline std::string fingerprintHex(const std::filesystem::path& certificate) {
    std::string text = sha256Fingerprint(certificate);
    const auto at = text.find('=');
    if (at == std::string::npos) return "none";
    std::string hex;
    for (const char c : text.substr(at + 1))
        if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
    return hex;
}

// The nickname an install gives an authority: its name and the start of its fingerprint.
inline std::string installedNickname(const std::filesystem::path& authority) {
    return "KoraVeltra Local CA " + fingerprintHex(authority).substr(0, 16);
}

// The SHA-256 fingerprints of every certificate in the NSS database, read with certutil.
inline std::vector<std::string> nssFingerprints(const std::filesystem::path& database) {
    std::vector<std::string> found;
    const std::string argument = "sql:" + database.string();
    const auto listing = platform::runAndCaptureOutput({"certutil", "-L", "-d", argument});
    if (!listing) return found;
    std::istringstream lines(*listing);
    TempFolder scratch;
    int index = 0;
    for (std::string line; std::getline(lines, line);) {
        // "<nickname>   <trust>": the trust column is the last word.
        const auto end = line.find_last_not_of(" \t");
        if (end == std::string::npos || line.find(',') == std::string::npos) continue;
        const auto flagsAt = line.find_last_of(" \t", end);
        if (flagsAt == std::string::npos) continue;
        std::string nickname = line.substr(0, flagsAt);
        nickname.erase(nickname.find_last_not_of(" \t") + 1);
        if (nickname.empty()) continue; // the header's second line
        const auto pems = platform::runAndCaptureOutput({"certutil", "-L", "-d", argument, "-n", nickname, "-a"});
        if (!pems) continue;
        // One nickname can name several certificates: each PEM block on its own.
        for (auto begin = pems->find("-----BEGIN"); begin != std::string::npos;
             begin = pems->find("-----BEGIN", begin + 1)) {
            const auto stop = pems->find("-----END CERTIFICATE-----", begin);
            if (stop == std::string::npos) break;
            const auto file = scratch / ("c" + std::to_string(index++) + ".pem");
            writeText(file, pems->substr(begin, stop - begin) + "-----END CERTIFICATE-----\n");
            found.push_back(fingerprintHex(file));
        }
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

// NSS itself (vfychain) verifies the server certificate for TLS server use against what
// the database trusts.
inline bool nssVerifiesServer(const std::filesystem::path& database, const std::filesystem::path& certificate) {
    const auto result = platform::runAndCaptureAll(
        {"vfychain", "-d", "sql:" + database.string(), "-u", "1", "-a", certificate.string()});
    return result.exitCode == 0 && result.output.find("Chain is good") != std::string::npos;
}

} // namespace kora::test
