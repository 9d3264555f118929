#pragma once
// The SoftHSM test tokens (tests/fixtures/make-softhsm-tokens.sh) made once per test
// program in a temporary folder. Making them points SOFTHSM2_CONF of the process at
// their configuration, for the rest of the program.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "TempFolder.h"
#include "platform/Spawn.h"

namespace kora::test {

class SoftHsmTokens {
  public:
    static constexpr const char* kDriver = "/usr/lib/softhsm/libsofthsm2.so";
    static constexpr const char* kToken = "KoraTest";             // sign, enc and ec pairs (CKA_ID 01-03)
    static constexpr const char* kVariantsToken = "KoraVariants"; // cert1, signer twice, k1 (CKA_ID 11-14)
    static constexpr const char* kUserPin = "123456";
    static constexpr const char* kSoPin = "12345678";

    // Made on first use; nullptr when SoftHSM is missing or the script failed (the
    // caller skips or fails as it sees fit).
    static const SoftHsmTokens* get() {
        static SoftHsmTokens tokens;
        return tokens.ready_ ? &tokens : nullptr;
    }

    // A file of the PKI the tokens were made from ("sign.der", "ec.key", ...).
    std::string pki(const std::string& file) const { return (folder_ / "tokens" / "pki" / file).string(); }
    // A file beside the tokens: the secret keys' values "aes256.key" and "des3.key".
    std::string file(const std::string& name) const { return (folder_ / "tokens" / name).string(); }
    std::string config() const { return (folder_ / "tokens" / "softhsm2.conf").string(); }
    // A scratch file name beside the tokens.
    std::filesystem::path scratch(const std::string& file) const { return folder_ / file; }

  private:
    SoftHsmTokens() {
        if (!std::filesystem::exists(kDriver)) return;
        const auto script =
            std::filesystem::path(KV_TESTS_SOURCE_DIR) / "fixtures/make-softhsm-tokens.sh";
        ready_ = platform::runAndCaptureOutput({"bash", script.string(), (folder_ / "tokens").string()})
                     .has_value();
        if (ready_) ::setenv("SOFTHSM2_CONF", config().c_str(), 1);
    }
    TempFolder folder_;
    bool ready_ = false;
};

} // namespace kora::test
