#pragma once
// `KoraVeltra --doctor` run for real in a private home: pcsc-lite pointed at a socket no
// pcscd serves (unless a test brings one), the soft token's driver in a private driver
// folder, three free ports, and what the test changes. Each finding is read from its line.
#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "LoopbackPorts.h"
#include "ServiceProcess.h"
#include "SoftHsmTokens.h"
#include "ToolRun.h"

namespace kora::test {

namespace fs = std::filesystem;

constexpr const char* kAuthorityName = "KoraVeltra Local CA";
// The soft token's driver is linked under a name the card layer tries.
constexpr const char* kUsedDriverName = "opensc-pkcs11.so";

// One --doctor run's private world: everything the checks read lives under the home.
class DoctorWorld {
  public:
    DoctorWorld() : ports_(chooseFreePorts()) {
        fs::create_directories(userHome());
        fs::create_directories(configFolder());
        fs::create_directories(driverFolder());
        if (const SoftHsmTokens* tokens = SoftHsmTokens::get()) {
            fs::create_symlink(SoftHsmTokens::kDriver, driverFolder() / kUsedDriverName);
            environment_.emplace_back("SOFTHSM2_CONF", tokens->config());
        }
        const auto& root = home_.root();
        environment_.insert(
            environment_.end(),
            {{"HOME", userHome().string()},
             {"XDG_CONFIG_HOME", configFolder().string()},
             {"KORAVELTRA_DATA_DIR", home_.dataRoot().string()},
             {"KORAVELTRA_SYSCONF_DIR", home_.sysconfFolder().string()},
             {"KORAVELTRA_LOCK_DIR", root.string()},
             {"KORAVELTRA_DUMP_DIR", root.string()},
             {"XDG_RUNTIME_DIR", home_.runtimeFolder().string()},
             {"KORAVELTRA_PKCS11_DIR", driverFolder().string()},
             {kNoPcscd, (root / "no-pcscd" / "pcscd.comm").string()},
             {"KORAVELTRA_PORTS", "port=" + std::to_string(ports_[0]) + " " + std::to_string(ports_[1]) +
                                      " " + std::to_string(ports_[2])}});
    }

    const ServiceHome& home() const { return home_; }
    const std::array<int, 3>& ports() const { return ports_; }
    fs::path userHome() const { return home_.root() / "home"; }
    fs::path configFolder() const { return home_.root() / "config"; }
    fs::path driverFolder() const { return home_.root() / "pkcs11"; }
    fs::path chromiumDatabase() const { return userHome() / ".pki" / "nssdb"; }
    void set(const std::string& name, const std::string& value) { environment_.emplace_back(name, value); }
    // pcsc-lite finds the pcscd of the machine (the tests' private one) again.
    void usePcscd() {
        std::erase_if(environment_, [](const auto& entry) { return entry.first == kNoPcscd; });
    }

    ToolResult runDoctor() const {
        // env(1) runs the program with the variables changed and no shell in between.
        std::vector<std::string> argv{
            "env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "KORAVELTRA_NSSDB_DIR"};
        for (const auto& [name, value] : environment_)
            argv.push_back(name + "=" + value);
        argv.push_back(KV_TEST_SERVICE_PROGRAM);
        argv.push_back("--doctor");
        return runTool(argv, std::chrono::seconds(60));
    }

  private:
    static constexpr const char* kNoPcscd = "PCSCLITE_CSOCK_NAME";
    ServiceHome home_;
    std::array<int, 3> ports_;
    std::vector<std::pair<std::string, std::string>> environment_;
};

// The line whose name (after the status word) is `name`: its status word and its text.
struct Finding {
    std::string status;
    std::string line;
};
inline std::optional<Finding> findingOf(const std::string& output, const std::string& name) {
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string status;
        words >> status >> std::ws;
        std::string rest;
        std::getline(words, rest);
        if (rest.starts_with(name + " ")) return Finding{status, line};
    }
    return std::nullopt;
}

} // namespace kora::test
