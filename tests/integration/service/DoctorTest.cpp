// `KoraVeltra --doctor` run for real in a private home: pcsc-lite pointed at a socket no
// pcscd serves, the soft token's driver in a private driver folder, a port held by the
// test, and the local authority in (or missing from) private NSS databases. Each case
// changes one thing and reads the one line it should change.
#include <gtest/gtest.h>

#include "DoctorWorld.h"
#include "MissingTool.h"

#include <array>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "LoopbackPorts.h"
#include "ServiceProcess.h"
#include "SoftHsmTokens.h"
#include "ToolRun.h"
#include "platform/Processes.h"

// `posix_spawn` below takes this environment, so the copied monitor runs with the same variables
// as the test program.
extern char** environ;

namespace kora::test {
namespace {

namespace fs = std::filesystem;

// Makes an NSS database in the SQL format ("sql:" prefix) with an empty password. A failed
// ASSERT_EQ here returns only from this helper, not from the calling test or lambda.
void makeDatabase(const fs::path& folder) {
    fs::create_directories(folder);
    const ToolResult made = runTool({"certutil", "-N", "--empty-password", "-d", "sql:" + folder.string()});
    ASSERT_EQ(made.exitCode, 0) << made.output;
}

void addCertificate(const fs::path& folder, const fs::path& certificate, const std::string& trust) {
    // The trust string is NSS's three comma-separated flag sets (SSL, mail, object signing). "C,,"
    // makes the certificate an authority for web servers, while ",," stores it with no trust at
    // all.
    const ToolResult added = runTool({"certutil", "-A", "-n", kAuthorityName, "-t", trust, "-i",
                                      certificate.string(), "-d", "sql:" + folder.string()});
    ASSERT_EQ(added.exitCode, 0) << added.output;
}

void writeFile(const fs::path& file, const std::string& text, fs::perms mode) {
    // The temporary stream is flushed and closed at the end of this statement, so the mode below
    // applies to the file with its text.
    std::ofstream(file) << text;
    fs::permissions(file, mode);
}

// fontconfig limited to one empty font folder: no font covers any language.
void useNoFonts(DoctorWorld& world) {
    // Everything lives under the private home, and `cachedir` points there too, so fontconfig
    // writes no cache outside it.
    const fs::path root = world.home().root() / "fontconfig";
    fs::create_directories(root / "fonts");
    const fs::path config = root / "fonts.conf";
    std::ofstream(config) << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                          << "<fontconfig><dir>" << (root / "fonts").string() << "</dir><cachedir>"
                          << (root / "cache").string() << "</cachedir></fontconfig>\n";
    // FONTCONFIG_FILE makes fontconfig read this file instead of the machine's configuration, so
    // only the empty folder is searched.
    world.set("FONTCONFIG_FILE", config.string());
}

// The baseline: no pcscd, no display, no NSS database, the first port held by this test
// program, the soft token's driver, the copied credentials; nothing else set up.
TEST(DoctorTest, reportsEachFindingOfAPrivateHomeAndFailsWithoutPcscd) {
    // The expected driver line names SoftHSM's token, so without SoftHSM the whole table below
    // cannot hold.
    if (SoftHsmTokens::get() == nullptr) KV_SKIP_MISSING_TOOL("SoftHSM is not installed");
    DoctorWorld world;
    // The port stays bound until `held` goes out of scope at the end of the test, so the doctor
    // sees it taken. If binding failed, the "fail" expectation for port0 would be wrong, hence the
    // check.
    const HeldPort held(world.ports()[0]);
    ASSERT_TRUE(held.held());
    const ToolResult run = world.runDoctor();
    // At least the pcscd and port0 lines are "fail", so the exit code must be non-zero.
    EXPECT_NE(run.exitCode, 0) << run.output;

    const std::string port0 = "port " + std::to_string(world.ports()[0]);
    const std::string port1 = "port " + std::to_string(world.ports()[1]);
    const std::string port2 = "port " + std::to_string(world.ports()[2]);
    struct Expected {
        std::string name, status, piece;
    };
    // An empty piece is always found, because `find("")` returns 0, so those lines are checked
    // only for presence and status.
    const std::vector<Expected> expected{
        {"pcscd", "fail", "sudo systemctl enable --now pcscd.socket"},
        {"readers", "warn", ""},
        {"pkcs11 folder", "ok", world.driverFolder().string()},
        {"pkcs11 " + std::string(kUsedDriverName), "ok", "\"" + std::string(SoftHsmTokens::kToken) + "\""},
        {"display", "warn", "PIN dialogs need a desktop session"},
        {port0, "fail", "held by another program"},
        {port1, "ok", "free"},
        {port2, "ok", "free"},
        {"authority", "ok", "valid until"},
        {"trust", "warn", "run KoraVeltra --install-cert"},
        {"domains adapter", "ok", "built-in list"},
        {"domains component", "ok", "built-in list"},
        {"secret", "ok", ""},
        {"folder working", "ok", world.home().workingFolder().string()},
        {"folder runtime", "ok", ""},
        {"folder tls", "ok", ""},
    };
    // ASSERT_TRUE stops the test at the first missing line; the next line's `->` would otherwise
    // read an empty optional.
    for (const auto& [name, status, piece] : expected) {
        const auto finding = findingOf(run.output, name);
        ASSERT_TRUE(finding) << name << " missing in:\n" << run.output;
        EXPECT_EQ(finding->status, status) << finding->line;
        EXPECT_NE(finding->line.find(piece), std::string::npos) << finding->line;
    }
    // The port line names the program that holds it: this test.
    EXPECT_NE(findingOf(run.output, port0)->line.find("service_integra"), std::string::npos) << run.output;
}

// The monitor line follows a process of the user's named KoraVeltraMonitor (here a copy
// of sleep under that name). Other tests of the user may run a real monitor meanwhile,
// so the line without one is read only when none runs.
TEST(DoctorTest, monitorLineFollowsTheUsersMonitorProcess) {
    DoctorWorld world;
    // A monitor of the same user would turn this line "ok", so the "warn" case is checked only
    // when none is seen.
    if (!platform::isProcessRunning("KoraVeltraMonitor")) {
        const auto alone = findingOf(world.runDoctor().output, "monitor");
        ASSERT_TRUE(alone);
        EXPECT_EQ(alone->status, "warn") << alone->line;
        EXPECT_NE(alone->line.find("start KoraVeltraMonitor (or log in again)"), std::string::npos)
            << alone->line;
    }
    // `sleep` copied under the monitor's name makes a process whose name matches without any
    // monitor code running.
    const fs::path monitor = world.home().root() / "KoraVeltraMonitor";
    fs::copy_file("/bin/sleep", monitor);
    fs::permissions(monitor, fs::perms(0755));
    std::vector<std::string> texts{monitor.string(), "60"};
    // The pointers point into `texts`, which must outlive the spawn; `argv` ends with the null
    // entry `posix_spawn` requires, and "60" keeps the process alive for a minute at most.
    std::vector<char*> argv{texts[0].data(), texts[1].data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, monitor.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    // Waits up to 100 × 20 ms = 2 s for the new process to show up under its name before the
    // doctor looks.
    for (int i = 0; i < 100 && !platform::isProcessRunning("KoraVeltraMonitor"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The doctor's result is kept, and the process is killed and reaped before any ASSERT. A
    // failing assertion therefore cannot leave the copy running or unreaped.
    const auto running = findingOf(world.runDoctor().output, "monitor");
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ASSERT_TRUE(running);
    EXPECT_EQ(running->status, "ok") << running->line;
    EXPECT_NE(running->line.find("KoraVeltraMonitor runs (pid "), std::string::npos) << running->line;
}

// Only the drivers the card layer tries are loaded. The other libraries of the folder are
// named as not used and never loaded: here they are no libraries at all, so loading one
// would turn its line into "cannot be loaded".
TEST(DoctorTest, librariesTheCardLayerDoesNotTryAreNamedButNotLoaded) {
    if (SoftHsmTokens::get() == nullptr) KV_SKIP_MISSING_TOOL("SoftHSM is not installed");
    DoctorWorld world;
    // Three files named like libraries but holding text; if the doctor loaded any, its line would
    // read "cannot be loaded".
    for (const char* unused : {"p11-kit-trust.so", "p11-kit-client.so", "pkcs11-spy.so"})
        writeFile(world.driverFolder() / unused, "not a library\n", fs::perms(0755));
    const ToolResult run = world.runDoctor();

    const auto folder = findingOf(run.output, "pkcs11 folder");
    ASSERT_TRUE(folder) << run.output;
    EXPECT_EQ(folder->status, "ok") << folder->line;
    // 3 files written here plus the soft token's driver give "4 libraries", of which only the
    // driver counts as in use.
    EXPECT_NE(folder->line.find("4 libraries, 1 of them card drivers in use"), std::string::npos)
        << folder->line;
    const auto used = findingOf(run.output, "pkcs11 " + std::string(kUsedDriverName));
    ASSERT_TRUE(used) << run.output;
    EXPECT_EQ(used->status, "ok") << used->line;
    EXPECT_NE(used->line.find(SoftHsmTokens::kToken), std::string::npos) << used->line;
    for (const char* unused : {"p11-kit-trust.so", "p11-kit-client.so", "pkcs11-spy.so"}) {
        const auto finding = findingOf(run.output, "pkcs11 " + std::string(unused));
        ASSERT_TRUE(finding) << unused << " missing in:\n" << run.output;
        EXPECT_EQ(finding->status, "ok") << finding->line;
        EXPECT_NE(finding->line.find("not used"), std::string::npos) << finding->line;
    }
    // No line anywhere may report a load failure, which shows none of the three was opened.
    EXPECT_EQ(run.output.find("cannot be loaded"), std::string::npos) << run.output;
}

// A port the user's own service listens on is no fault: the line says whose it is.
TEST(DoctorTest, portsHeldByTheRunningServiceAreOk) {
    DoctorWorld world;
    ServiceOptions options;
    // The service listens on exactly the ports the doctor checks, so every port line should name
    // the service's pid.
    options.ports = world.ports();
    ServiceProcess service(world.home(), options);
    ASSERT_TRUE(service.started()) << service.logText();
    const ToolResult run = world.runDoctor();
    for (const int port : world.ports()) {
        const auto finding = findingOf(run.output, "port " + std::to_string(port));
        ASSERT_TRUE(finding) << run.output;
        EXPECT_EQ(finding->status, "ok") << finding->line;
        EXPECT_NE(finding->line.find("pid " + std::to_string(service.pid())), std::string::npos)
            << finding->line;
    }
}

// Trust is proven on what the running service presents: the database that trusts its
// authority passes, a profile that still trusts a replaced authority of ours is named.
TEST(DoctorTest, aProfileTrustingAReplacedAuthorityIsNamedWhileTheCurrentOneVerifies) {
    DoctorWorld world;
    ServiceOptions options;
    options.ports = world.ports();
    ServiceProcess service(world.home(), options);
    ASSERT_TRUE(service.started()) << service.logText();
    // The Chromium database trusts the authority the service actually uses, so its line can be
    // verified against the live certificate.
    makeDatabase(world.chromiumDatabase());
    addCertificate(world.chromiumDatabase(), world.home().authorityFile(), "C,,");
    const fs::path replaced = world.home().root() / "replaced.crt";
    // A second self-signed authority with its own fresh P-256 key and a KoraVeltra subject cannot
    // verify what the running service presents.
    const ToolResult made =
        runTool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                 "-keyout", (world.home().root() / "replaced.key").string(), "-subj",
                 "/O=KoraVeltra/CN=KoraVeltra Local CA", "-days", "30", "-out", replaced.string()});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    // A snap Firefox profile path; the line name below, "trust firefox snap s1.default", is built
    // from the snap form and the profile folder.
    const fs::path profile =
        world.userHome() / "snap" / "firefox" / "common" / ".mozilla" / "firefox" / "s1.default";
    makeDatabase(profile);
    addCertificate(profile, replaced, "C,,");

    const ToolResult run = world.runDoctor();

    const auto chromium = findingOf(run.output, "trust chromium");
    ASSERT_TRUE(chromium) << run.output;
    EXPECT_EQ(chromium->status, "ok") << chromium->line;
    EXPECT_NE(chromium->line.find("verifies the certificate the running service presents"), std::string::npos)
        << chromium->line;
    const auto stale = findingOf(run.output, "trust firefox snap s1.default");
    ASSERT_TRUE(stale) << run.output;
    EXPECT_EQ(stale->status, "warn") << stale->line;
    EXPECT_NE(stale->line.find("older authority"), std::string::npos) << stale->line;
    EXPECT_NE(stale->line.find("run KoraVeltra --install-cert"), std::string::npos) << stale->line;
}

// A font that covers the language in the one font folder fontconfig reads turns the
// warning into the font's name (the machine's own Japanese font, linked there).
TEST(DoctorTest, aFontThatCoversTheLanguageSilencesTheFontWarning) {
    const ToolResult machine = runTool({"fc-list", ":lang=ja", "file"});
    // Each line of `fc-list … file` starts with the font's path followed by ':'. The first path is
    // taken; with no match the output is empty and so is `file`.
    const std::string file = machine.output.substr(0, machine.output.find(':'));
    if (machine.exitCode != 0 || file.empty() || !fs::exists(file))
        KV_SKIP_MISSING_TOOL("no Japanese font here");
    DoctorWorld world;
    useNoFonts(world);
    // Linking the machine's font into the only folder fontconfig reads makes it the one font that
    // can cover Japanese.
    fs::create_symlink(file, world.home().root() / "fontconfig" / "fonts" / fs::path(file).filename());
    // LC_ALL sets the language the doctor derives from the locale.
    world.set("LC_ALL", "ja_JP.UTF-8");
    const auto fonts = findingOf(world.runDoctor().output, "fonts");
    ASSERT_TRUE(fonts);
    EXPECT_EQ(fonts->status, "ok") << fonts->line;
    EXPECT_NE(fonts->line.find("covered by"), std::string::npos) << fonts->line;
}

// --doctor --lna-policy: the policy printed is JSON (read back by Python's parser) naming
// the origin under both policy keys, with where the file goes and Firefox's entry for the
// host; anything but an origin is refused with exit code 2 and nothing on standard output.
TEST(DoctorTest, lnaPolicyNamesTheOriginUnderBothKeysAndRefusesAnythingElse) {
    // The script runs the rest of its arguments and prints the exit code. On success it prints
    // stdout re-encoded with sorted keys and default ", "/": " separators, so the exact string
    // below can be compared. On failure it prints `repr` of stdout, so an empty stdout shows as
    // ''.
    const std::string readBack =
        "import json, subprocess, sys\n"
        "r = subprocess.run(sys.argv[1:], capture_output=True, text=True)\n"
        "print(r.returncode)\n"
        "print(json.dumps(json.loads(r.stdout), sort_keys=True) if r.returncode == 0 else repr(r.stdout))\n"
        "sys.stdout.write(r.stderr)\n";
    // Builds "python3 -c script program --doctor --lna-policy", then the given arguments; an empty
    // list tests the missing-origin case.
    const auto run = [&](std::vector<std::string> arguments) {
        std::vector<std::string> argv{"python3",  "-c",          readBack, KV_TEST_SERVICE_PROGRAM,
                                      "--doctor", "--lna-policy"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return runTool(argv).output;
    };
    const std::tuple<const char*, const char*, const char*> accepted[] = {
        {"https://operator.example", "https://operator.example", "operator.example"},
        {"HTTP://Operator.Example:8443/", "http://operator.example:8443", "operator.example"},
        {"https://[::1]:9000", "https://[::1]:9000", "::1"},
    };
    for (const auto& [given, origin, firefoxHost] : accepted) {
        const std::string output = run({given});
        // Sorted keys put "LocalNetworkAccessAllowedForUrls" before
        // "LoopbackNetworkAllowedForUrls" ('c' < 'o'), each holding a one-item array.
        const std::string item = "[\"" + std::string(origin) + "\"]";
        EXPECT_TRUE(output.starts_with("0\n{\"LocalNetworkAccessAllowedForUrls\": " + item +
                                       ", \"LoopbackNetworkAllowedForUrls\": " + item + "}\n"))
            << given << ":\n"
            << output;
        EXPECT_NE(output.find("/etc/chromium/policies/managed/koraveltra-lna.json"), std::string::npos)
            << output;
        EXPECT_NE(output.find("/etc/opt/chrome/policies/managed/koraveltra-lna.json"), std::string::npos)
            << output;
        // Firefox's entry names the host alone.
        EXPECT_NE(
            output.find("\"LocalNetworkAccess\": {\"SkipDomains\": [\"" + std::string(firefoxHost) + "\"]}"),
            std::string::npos)
            << output;
    }
    // Refused inputs: nothing, no scheme, another scheme, no host, a path, a query, a port above
    // 65535, user info, a quote, and a newline followed by extra JSON.
    const std::vector<std::vector<std::string>> refused{
        {},
        {"operator.example"},
        {"ftp://operator.example"},
        {"https://"},
        {"https://operator.example/page"},
        {"https://operator.example?x=1"},
        {"https://operator.example:99999"},
        {"https://user@operator.example"},
        {"https://oper\"ator.example"},
        {"https://operator.example\n\"x\": 1"},
    };
    for (const auto& arguments : refused) {
        const std::string output = run(arguments);
        // Exit code 2, and `repr` of an empty stdout is "''", so nothing was printed there.
        EXPECT_TRUE(output.starts_with("2\n''\n")) << output;
        EXPECT_NE(output.find("--lna-policy needs the origin"), std::string::npos) << output;
    }
}

// One change to the private home, and the line it must turn into.
struct DoctorCase {
    const char* condition;
    // Runs on a fresh world before the doctor, and may add, remove or break one thing.
    std::function<void(DoctorWorld&)> arrange;
    std::string name;   // the line's name
    const char* status; // its status word afterwards
    const char* piece;  // a piece of its text
};

class DoctorCaseTest : public ::testing::TestWithParam<DoctorCase> {};

// Each entry of kCases becomes its own test with a new DoctorWorld, so no case sees another's
// changes.
TEST_P(DoctorCaseTest, turnsTheLineItConcerns) {
    const DoctorCase& testCase = GetParam();
    DoctorWorld world;
    testCase.arrange(world);
    const ToolResult run = world.runDoctor();
    const auto finding = findingOf(run.output, testCase.name);
    ASSERT_TRUE(finding) << testCase.name << " missing in:\n" << run.output;
    EXPECT_EQ(finding->status, testCase.status) << finding->line;
    EXPECT_NE(finding->line.find(testCase.piece), std::string::npos) << finding->line;
    // Only "fail" findings are tied to the exit code; "warn" and "ok" cases leave it unchecked.
    if (std::string(testCase.status) == "fail") {
        EXPECT_NE(run.exitCode, 0);
    }
}

// `condition` becomes the test's name at instantiation, so each must be unique and made only of
// letters, digits and underscores.
const DoctorCase kCases[] = {
    {"authorityTrustedInChromiumDatabase",
     [](DoctorWorld& world) {
         makeDatabase(world.chromiumDatabase());
         addCertificate(world.chromiumDatabase(), world.home().authorityFile(), "C,,");
     },
     "trust chromium", "ok", "trusted in"},
    {"authorityInDatabaseWithoutTrustFlag",
     [](DoctorWorld& world) {
         makeDatabase(world.chromiumDatabase());
         // The certificate is present but carries no flags, which the doctor reports by quoting
         // ",,".
         addCertificate(world.chromiumDatabase(), world.home().authorityFile(), ",,");
     },
     "trust chromium", "warn", "not trusted for web sites (\",,\")"},
    {"olderAuthorityInDatabase",
     [](DoctorWorld& world) {
         makeDatabase(world.chromiumDatabase());
         const fs::path older = world.home().root() / "older.crt";
         // An unrelated self-signed authority under "/CN=older" with its own key, trusted with
         // "C,,", is still reported as an older authority.
         const ToolResult made =
             runTool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                      "-nodes", "-keyout", (world.home().root() / "older.key").string(), "-subj", "/CN=older",
                      "-days", "30", "-out", older.string()});
         ASSERT_EQ(made.exitCode, 0) << made.output;
         addCertificate(world.chromiumDatabase(), older, "C,,");
     },
     "trust chromium", "warn", "older authority"},
    {"firefoxProfileWithoutTheAuthority",
     [](DoctorWorld& world) { makeDatabase(world.userHome() / ".mozilla" / "firefox" / "abc.default"); },
     "trust firefox abc.default", "warn", "run KoraVeltra --install-cert"},
    {"authorityFileDamaged",
     [](DoctorWorld& world) {
         // A damaged file is "fail", while a missing one (next case) is only "warn".
         writeFile(world.home().authorityFile(), "not a certificate\n", fs::perms(0644));
     },
     "authority", "fail", "run KoraVeltra --install-cert"},
    {"authorityFileMissing", [](DoctorWorld& world) { fs::remove(world.home().authorityFile()); },
     "authority", "warn", "run KoraVeltra --install-cert"},
    {"emptyDriverFolder",
     [](DoctorWorld& world) {
         // The folder exists but is empty, which is a "fail", unlike the next-but-two case where
         // it holds only unused libraries and earns a "warn".
         fs::remove_all(world.driverFolder());
         fs::create_directories(world.driverFolder());
     },
     "pkcs11 folder", "fail", "holds no driver"},
    {"usedDriverThatIsNoLibrary",
     [](DoctorWorld& world) {
         // This name is one the card layer tries, so the doctor loads it and reports the load
         // failure as a "warn".
         writeFile(world.driverFolder() / "idoPKCS.so", "not a library\n", fs::perms(0644));
     },
     "pkcs11 idoPKCS.so", "warn", "cannot be loaded"},
    {"usedDriverThatCrashes",
     [](DoctorWorld& world) {
         const fs::path driver = world.driverFolder() / kUsedDriverName;
         fs::remove(driver);
         // The real driver is replaced by the test's faulty driver. The ".faults" file beside it
         // makes it crash inside C_GetSlotList, and the doctor must still write the line naming
         // the call and the signal.
         fs::copy_file(KV_TEST_FAULTY_DRIVER, driver);
         writeFile(driver.string() + ".faults", "crash C_GetSlotList\n", fs::perms(0644));
     },
     std::string("pkcs11 ") + kUsedDriverName, "warn", "C_GetSlotList: the driver crashed (signal 11)"},
    {"onlyLibrariesThatAreNotUsed",
     [](DoctorWorld& world) {
         fs::remove_all(world.driverFolder());
         fs::create_directories(world.driverFolder());
         // A folder holding only a library the card layer does not try is a "warn" with advice,
         // not the empty folder's "fail".
         writeFile(world.driverFolder() / "p11-kit-trust.so", "not a library\n", fs::perms(0644));
     },
     "pkcs11 folder", "warn", "install your card's PKCS#11 driver"},
    {"domainFileOfTheUser",
     [](DoctorWorld& world) {
         fs::create_directories(world.home().sysconfFolder() / "koraveltra");
         const fs::path file = world.home().sysconfFolder() / "koraveltra" / "adapter-allowed-domains";
         // "*" in a file the user owns must be refused whatever it allows, with the chown advice.
         writeFile(file, "*\n", fs::perms(0644));
         // Run as root, the file is handed to nobody so that it is still not root's.
         if (::geteuid() == 0) {
             ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
         }
     },
     "domains adapter", "fail", "sudo chown root:root"},
    {"domainFileAsLinkToRootsFile",
     [](DoctorWorld& world) {
         fs::create_directories(world.home().sysconfFolder() / "koraveltra");
         // The target is a root-owned file, so only the link itself can make this line "fail".
         fs::create_symlink("/etc/hostname",
                            world.home().sysconfFolder() / "koraveltra" / "component-allowed-domains");
     },
     "domains component", "fail", "is a link"},
    {"secretOpenToOthers",
     [](DoctorWorld& world) {
         fs::create_directories(world.configFolder() / "KoraVeltra");
         // The same text is used in the three secret cases, so only the mode or the file type
         // differs between them.
         writeFile(world.configFolder() / "KoraVeltra" / "message-secret", std::string(71, 'x'),
                   fs::perms(0644));
     },
     "secret", "fail", "chmod 600"},
    {"secretAsLinkToAPrivateFile",
     [](DoctorWorld& world) {
         fs::create_directories(world.configFolder() / "KoraVeltra");
         // The target is private (0600), so the "fail" comes from the secret being a link and not
         // from its mode.
         writeFile(world.home().root() / "elsewhere", std::string(71, 'x'), fs::perms(0600));
         fs::create_symlink(world.home().root() / "elsewhere",
                            world.configFolder() / "KoraVeltra" / "message-secret");
     },
     "secret", "fail", "not a plain file"},
    {"privateSecret",
     [](DoctorWorld& world) {
         fs::create_directories(world.configFolder() / "KoraVeltra");
         writeFile(world.configFolder() / "KoraVeltra" / "message-secret", std::string(71, 'x'),
                   fs::perms(0600));
     },
     "secret", "ok", "0600"},
    {"workingFolderWritableByGroup",
     [](DoctorWorld& world) { fs::permissions(world.home().workingFolder(), fs::perms(0775)); },
     "folder working", "fail", "chmod go-w"},
    {"tlsFolderWritableByOthers",
     [](DoctorWorld& world) { fs::permissions(world.home().workingFolder() / "tls", fs::perms(0707)); },
     "folder tls", "fail", "chmod go-w"},
    {"displayThatDoesNotOpen", [](DoctorWorld& world) { world.set("DISPLAY", ":97531"); }, "display", "warn",
     "cannot open display"},
    {"japaneseWithoutAFontForIt",
     [](DoctorWorld& world) {
         useNoFonts(world);
         world.set("LC_ALL", "ja_JP.UTF-8");
     },
     "fonts", "warn", "Japanese (from the locale), and no font covers it"},
    {"traditionalChineseWithoutAFontForIt",
     [](DoctorWorld& world) {
         useNoFonts(world);
         world.set("LC_ALL", "zh_TW.UTF-8");
     },
     "fonts", "warn", "sudo apt install fonts-noto-cjk"},
    {"englishNeedsNoFurtherFont",
     [](DoctorWorld& world) {
         useNoFonts(world);
         // In the "C" locale the language is English, so the empty font folder still gives "ok".
         world.set("LC_ALL", "C");
     },
     "fonts", "ok", "English"},
    {"waylandDisplay", [](DoctorWorld& world) { world.set("WAYLAND_DISPLAY", "wayland-0"); }, "display", "ok",
     "wayland-0"},
};

// The name generator turns each case's `condition` into the test's name.
INSTANTIATE_TEST_SUITE_P(Doctor, DoctorCaseTest, ::testing::ValuesIn(kCases),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.condition); });

} // namespace
} // namespace kora::test
