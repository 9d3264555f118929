/*
 * Prepares a private home on disk for the service and runs it as a child process. ServiceHome
 * makes the folders and the settings file and copies the shared TLS credentials. ServiceProcess
 * builds the arguments and environment, spawns the program, then polls the log or the third port
 * until it is ready or has ended. Every exit path goes through reap, which records the raw status
 * once, so later running, waitForExit, stop and kill calls all see the same result.
 */
#include "ServiceProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "LoopbackPorts.h"
#include "platform/PortProbe.h"

#ifdef KV_TEST_HAVE_VELTRA_TLS
#include "Veltra/LocalCertificate.h"
#endif

extern char** environ;

namespace kora::test {

namespace fs = std::filesystem;

namespace {

constexpr auto kStartLimit = std::chrono::seconds(60);
constexpr auto kPollInterval = std::chrono::milliseconds(25);

// The credentials are made once per test program (key generation is slow) and copied
// into every working folder.
const fs::path& sharedCredentials() {
    // Function-local statics run once, so every home in the program copies the same credential
    // set, and the folder lives until the program ends.
    static TempFolder folder;
    static const bool made = [] {
#ifdef KV_TEST_HAVE_VELTRA_TLS
        return kora::veltra::createCredentialSet(folder.path());
#else
        return false; // the service makes its own at first start
#endif
    }();
    // An empty path tells ServiceHome to copy nothing.
    static const fs::path tls = made ? folder.path() / "tls" : fs::path();
    return tls;
}

void copyKeepingModes(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    // The folder and each copied file get their source's permission bits.
    fs::permissions(to, fs::status(from).permissions());
    for (const auto& entry : fs::directory_iterator(from)) {
        const fs::path target = to / entry.path().filename();
        fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
        fs::permissions(target, entry.status().permissions());
    }
}

std::vector<std::string> childEnvironment(const ServiceHome& home, const std::array<int, 3>& ports,
                                          const ServiceOptions& options) {
    std::map<std::string, std::string> values;
    // Starts from the test's own environment; entries without '=' are dropped.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals != std::string::npos) values[text.substr(0, equals)] = text.substr(equals + 1);
    }
    values["KORAVELTRA_DATA_DIR"] = home.dataRoot().string();
    values["KORAVELTRA_SYSCONF_DIR"] = home.sysconfFolder().string();
    values["KORAVELTRA_LOCK_DIR"] = home.root().string();
    values["KORAVELTRA_DUMP_DIR"] = home.root().string();
    values["XDG_RUNTIME_DIR"] = home.runtimeFolder().string();
    // Ports 21000, 33000 and 45000 give "port=21000 33000 45000".
    values["KORAVELTRA_PORTS"] =
        "port=" + std::to_string(ports[0]) + " " + std::to_string(ports[1]) + " " + std::to_string(ports[2]);
    // Options are applied last, so a test can replace any variable set above; the map keeps one
    // value per name.
    for (const auto& [name, value] : options.environment) values[name] = value;

    std::vector<std::string> texts;
    for (const auto& [name, value] : values) texts.push_back(name + "=" + value);
    return texts;
}

// The pointers point into the strings' buffers, so texts must outlive their use and stay
// unchanged.
std::vector<char*> pointersOf(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

ServiceHome::ServiceHome() {
    fs::create_directories(workingFolder());
    fs::create_directories(sysconfFolder());
    fs::create_directories(runtimeFolder());
    // Replaces the mode with owner-only read, write and execute.
    fs::permissions(runtimeFolder(), fs::perms::owner_all);
    std::ofstream(sysconfFolder() / "KoraVeltra.ini")
        << "[KoraVeltra]\nLog File=" << (root() / "veltra.log").string() << "\nLog Level=5\n";
    if (const fs::path& credentials = sharedCredentials(); !credentials.empty())
        copyKeepingModes(credentials, workingFolder() / "tls");
}

std::string ServiceHome::logText() const {
    std::ostringstream all;
    for (const auto& entry : fs::directory_iterator(root())) {
        if (entry.path().filename().string().starts_with("veltra")) all << std::ifstream(entry.path()).rdbuf();
    }
    return all.str();
}

ServiceProcess::ServiceProcess(const ServiceHome& home, ServiceOptions options)
    : home_(home), ports_(options.ports ? *options.ports : chooseFreePorts()) {
    std::vector<std::string> argumentTexts = options.launcher;
    argumentTexts.push_back(KV_TEST_SERVICE_PROGRAM);
    argumentTexts.insert(argumentTexts.end(), options.arguments.begin(), options.arguments.end());
    std::vector<std::string> environmentTexts = childEnvironment(home, ports_, options);
    auto arguments = pointersOf(argumentTexts);
    auto environment = pointersOf(environmentTexts);

    // The log size before the start lets a restart in the same home wait for a new initialisation
    // line rather than one from an earlier run.
    const auto logBefore = home_.logText().size();
    if (posix_spawnp(&pid_, argumentTexts[0].c_str(), nullptr, nullptr, arguments.data(), environment.data()) != 0)
        throw std::runtime_error("cannot start " KV_TEST_SERVICE_PROGRAM);

    const auto end = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < end) {
        if (options.logs ? home_.logText().find("KoraVeltra initialization: ", logBefore) != std::string::npos
                         : kora::platform::isLoopbackPortInUse(ports_[2], true))
            return;
        // An early exit also ends the wait; after 60 s the constructor returns without error,
        // whatever the state of the process.
        if (reap(WNOHANG)) return;
        std::this_thread::sleep_for(kPollInterval);
    }
}

ServiceProcess::~ServiceProcess() {
    if (running()) stop();
}

bool ServiceProcess::reap(int options) {
    // A second waitpid on a reaped pid would fail, so the stored status answers instead.
    if (exitStatus_) return true;
    int status = 0;
    pid_t got = -1;
    do {
        got = waitpid(pid_, &status, options);
    } while (got < 0 && errno == EINTR);
    // A result of 0 under WNOHANG, or an error, leaves the status unset, and running() then
    // reports the process as running.
    if (got == pid_) exitStatus_ = status;
    return exitStatus_.has_value();
}

bool ServiceProcess::started() const {
    // Searches the home's whole log, including lines from earlier starts in the same home.
    return home_.logContains("KoraVeltra initialization: Success");
}

bool ServiceProcess::running() {
    return pid_ > 0 && !reap(WNOHANG);
}

std::optional<int> ServiceProcess::waitForExit(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!reap(WNOHANG)) {
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(kPollInterval);
    }
    // A process ended by a signal gives -1.
    return WIFEXITED(*exitStatus_) ? WEXITSTATUS(*exitStatus_) : -1;
}

int ServiceProcess::stop(std::chrono::milliseconds limit) {
    // When the process has already ended, waitForExit returns its code at once.
    if (running()) ::kill(pid_, SIGTERM);
    if (const auto code = waitForExit(limit)) return *code;
    kill();
    return -1;
}

void ServiceProcess::kill() {
    if (running()) ::kill(pid_, SIGKILL);
    // Blocks until the child ends, and returns at once when it was already reaped.
    reap(0);
}

} // namespace kora::test
