#pragma once
// Helpers of the TLS credential tests: reading files, the openssl command line as the
// independent checker, and a credential set made with openssl alone (fast: no RSA 4096,
// and any validity the test wants).
#include <filesystem>
#include <fstream>
#include <iterator>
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

} // namespace kora::test
