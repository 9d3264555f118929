#pragma once
// The shared test PKI (tests/fixtures/make-test-pki.sh) made once per test program in a
// temporary folder, and the openssl command line as the independent checker.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "platform/Spawn.h"

namespace kora::test {

class TestPki {
  public:
    // Made on first use; nullptr when the script failed (the caller's assertion says so).
    static const TestPki* get() {
        static TestPki pki;
        return pki.ready_ ? &pki : nullptr;
    }

    // A file of the PKI ("enc.pem", "ec.key", ...).
    std::string path(const std::string& file) const { return (folder_ / "pki" / file).string(); }
    std::string read(const std::string& file) const {
        std::ifstream in(folder_ / "pki" / file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // A scratch file name beside the PKI.
    std::filesystem::path scratch(const std::string& file) const { return folder_ / file; }

  private:
    TestPki() {
        const auto script =
            std::filesystem::path(KV_TESTS_SOURCE_DIR) / "fixtures/make-test-pki.sh";
        ready_ =
            platform::runAndCaptureOutput({"bash", script.string(), (folder_ / "pki").string()}).has_value();
    }
    TempFolder folder_;
    bool ready_ = false;
};

// Runs openssl with the arguments; its standard output, or nothing when it failed.
inline std::optional<std::string> openssl(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "openssl");
    return platform::runAndCaptureOutput(arguments);
}

inline void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace kora::test
