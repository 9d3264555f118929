// Another user of the machine (nobody) and what lies in the shared /tmp: lock files held
// there under the names the programs once used, and the private folder
// /tmp/KoraVeltra-<uid> made first by someone else. Nothing there may stall the user's
// service, and a folder that is not the user's own is an error that says what to do.
// A signed instruction captured on its way is acted on once.
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CardPage.h"
#include "Eventually.h"
#include "ServiceCalls.h"
#include "ServiceProcess.h"
#include "TempFolder.h"
#include "ToolRun.h"
#include "VeltraUtil/Message.h"
#include "platform/MessageSocket.h"

extern char** environ;

namespace kora::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The lock files the programs took in /tmp before, 0666 so every user could open them.
const fs::path kSharedLogLock = "/tmp/LxLog.lock";
const fs::path kSharedCardLock = "/tmp/KoraVeltra-LxGPKI.lock";

std::vector<std::string> asUser(const std::string& uid, const std::string& gid, std::vector<std::string> command) {
    command.insert(command.begin(),
                   {"setpriv", "--reuid=" + uid, "--regid=" + gid, "--clear-groups", "--"});
    return command;
}

std::vector<std::string> asNobody(std::vector<std::string> command) {
    return asUser("nobody", "nogroup", std::move(command));
}

std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char date[16];
    std::strftime(date, sizeof date, "%Y%m%d", &local);
    return date;
}

std::string readAll(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t countOf(const std::string& text, const std::string& piece) {
    std::size_t count = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
    return count;
}

// `flock <file> sleep` run as nobody on a 0666 file in /tmp, as the old programs made
// it (made here when missing and removed again afterwards), until the object goes.
class HeldByNobody {
public:
    explicit HeldByNobody(fs::path file) : file_(std::move(file)) {
        if (!fs::exists(file_)) {
            std::ofstream(file_) << "";
            made_ = true;
        }
        ::chmod(file_.c_str(), 0666);
        std::vector<std::string> argv = asNobody({"flock", file_.string(), "sleep", "300"});
        std::vector<char*> pointers;
        for (auto& text : argv) pointers.push_back(text.data());
        pointers.push_back(nullptr);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP); // flock's child inherits the lock
        posix_spawnattr_setpgroup(&attributes, 0);
        if (posix_spawnp(&pid_, "setpriv", nullptr, &attributes, pointers.data(), environ) != 0) pid_ = -1;
        posix_spawnattr_destroy(&attributes);
    }
    ~HeldByNobody() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (made_) fs::remove(file_);
    }
    HeldByNobody(const HeldByNobody&) = delete;
    HeldByNobody& operator=(const HeldByNobody&) = delete;

    // Whether nobody's flock holds the file (a try of our own finds it taken).
    bool held() const {
        return pid_ > 0 && eventually([&] { return runTool({"flock", "-n", file_.string(), "true"}).exitCode == 1; });
    }

private:
    fs::path file_;
    bool made_ = false;
    pid_t pid_ = -1;
};

class SharedTmp : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    }
};

// The service runs with the real lock folder (no KORAVELTRA_LOCK_DIR) and the default log
// file, while nobody holds the shared lock files: it starts, logs, answers a page and a
// card call (which takes the card lock) at once, and its own lock files are private ones
// in its runtime folder.
TEST_F(SharedTmp, lockFilesAnotherUserHoldsInTheSharedTmpStallNothing) {
    HeldByNobody logLock(kSharedLogLock), cardLock(kSharedCardLock);
    ASSERT_TRUE(logLock.held());
    ASSERT_TRUE(cardLock.held());

    ServiceHome home;
    std::ofstream(home.sysconfFolder() / "KoraVeltra.ini") << "[KoraVeltra]\nLog Level=5\n"; // no "Log File"
    ServiceOptions options;
    options.logs = false;
    options.environment = {{"KORAVELTRA_LOCK_DIR", ""}};
    ServiceProcess service(home, options);
    ASSERT_TRUE(service.running());
    const fs::path privateLog = home.runtimeFolder() / ("LxLog_" + today() + ".log");
    ASSERT_TRUE(eventually([&] { return readAll(privateLog).find("KoraVeltra initialization: Success") != std::string::npos; },
                           30s))
        << readAll(privateLog);

    const Answer echo =
        post(service, jsonObject(testAdapterRequest("TestEcho", "KoraTestAdapter", {{"text", "still answering"}})));
    EXPECT_EQ(echo.result(), "still answering");
    auto cardCall = std::async(std::launch::async, [&] { return CardPage(service).call("GPKI_GetSlotCount"); });
    ASSERT_EQ(cardCall.wait_for(60s), std::future_status::ready) << "the card call waits for the shared lock";
    EXPECT_TRUE(cardCall.get().has("result"));

    for (const char* name : {"LxLog.lock", "LxGPKI.lock"}) {
        const fs::path lock = home.runtimeFolder() / "KoraVeltra" / name;
        struct stat info {};
        ASSERT_EQ(::lstat(lock.c_str(), &info), 0) << name;
        EXPECT_TRUE(S_ISREG(info.st_mode)) << name;
        EXPECT_EQ(info.st_mode & 07777, 0600u) << name;
        EXPECT_EQ(info.st_uid, ::geteuid()) << name;
    }
    EXPECT_FALSE(fs::exists(home.root() / "LxGPKI.lock")) << "the tests' lock folder was used";
}

// A uid with no account, whose /tmp/KoraVeltra-<uid> nobody made first; the folder goes
// again with the object.
class ForeignPrivateFolder {
public:
    ForeignPrivateFolder() {
        for (uid_ = 61000 + static_cast<uid_t>(::getpid() % 3000); ::getpwuid(uid_) != nullptr; ++uid_) {
        }
        folder_ = "/tmp/KoraVeltra-" + std::to_string(uid_);
        fs::remove_all(folder_);
        made_ = runTool(asNobody({"mkdir", "-m", "700", folder_.string()})).exitCode == 0;
    }
    ~ForeignPrivateFolder() { fs::remove_all(folder_); }
    ForeignPrivateFolder(const ForeignPrivateFolder&) = delete;
    ForeignPrivateFolder& operator=(const ForeignPrivateFolder&) = delete;

    bool made() const { return made_; }
    uid_t uid() const { return uid_; }
    const fs::path& folder() const { return folder_; }

private:
    uid_t uid_ = 0;
    fs::path folder_;
    bool made_ = false;
};

// Without $XDG_RUNTIME_DIR the user's private folder is /tmp/KoraVeltra-<uid>; made by
// another user first, the monitor does not take it for a monitor already running: it,
// the service and --doctor name the folder and what to do.
TEST_F(SharedTmp, privateFolderAnotherUserMadeFirstIsAnErrorThatSaysWhatToDo) {
    ForeignPrivateFolder foreign;
    ASSERT_TRUE(foreign.made());
    const std::string uid = std::to_string(foreign.uid());
    // A home the spare user owns, and root's settings that send its log there.
    TempFolder root;
    fs::permissions(root.path(), fs::perms(0755));
    const fs::path userHome = root / "home";
    fs::create_directories(userHome);
    ASSERT_EQ(::chown(userHome.c_str(), foreign.uid(), foreign.uid()), 0);
    fs::permissions(userHome, fs::perms(0700));
    fs::create_directories(root / "etc");
    std::ofstream(root / "etc" / "KoraVeltra.ini")
        << "[KoraVeltra]\nLog File=" << (userHome / "kv.log").string() << "\nLog Level=5\n";
    const auto run = [&](std::vector<std::string> program) {
        std::vector<std::string> command{"env", "-i", "PATH=/usr/bin:/bin", "HOME=" + userHome.string(),
                                         "KORAVELTRA_SYSCONF_DIR=" + (root / "etc").string(),
                                         "KORAVELTRA_DATA_DIR=" + (userHome / "data").string()};
        command.insert(command.end(), program.begin(), program.end());
        return runTool(asUser(uid, uid, command), 60s);
    };
    const std::string fault = "the private folder " + foreign.folder().string() + " is a folder of uid 65534, not yours";
    const struct {
        const char* name;
        std::vector<std::string> program;
    } cases[] = {
        {"monitor", {KV_TEST_MONITOR_PROGRAM}},
        {"service", {KV_TEST_SERVICE_PROGRAM}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolResult result = run(c.program);
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_NE(result.output.find(fault), std::string::npos) << result.output;
        EXPECT_NE(result.output.find("have it removed (sudo rm -r " + foreign.folder().string() + ")"),
                  std::string::npos)
            << result.output;
        EXPECT_EQ(result.output.find("Monitor already running"), std::string::npos);
        EXPECT_NE(readAll(userHome / ("kv_" + today() + ".log")).find("Private folder: " + fault), std::string::npos);
    }

    const ToolResult doctor = run({KV_TEST_SERVICE_PROGRAM, "--doctor"});
    EXPECT_NE(doctor.exitCode, 0);
    std::string line;
    for (std::istringstream lines(doctor.output); std::getline(lines, line);)
        if (line.find("folder runtime") != std::string::npos) break;
    EXPECT_TRUE(line.starts_with("fail")) << doctor.output;
    EXPECT_NE(line.find(foreign.folder().string() + " is a folder of uid 65534, not yours"), std::string::npos)
        << line;
    EXPECT_NE(line.find("-> have it removed"), std::string::npos) << line;

    struct stat info {};
    ASSERT_EQ(::lstat(foreign.folder().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u) << "the other user's folder is left as it was";
    EXPECT_TRUE(fs::is_empty(foreign.folder()));
}

// A signed instruction sent again (a captured datagram) runs once; a new message of the
// same instruction runs again.
TEST(ReplayedMessage, theServiceActsOnACapturedDatagramOnce) {
    ServiceHome home;
    const fs::path config = home.root() / "config";
    ScopedEnv runtime{"XDG_RUNTIME_DIR", home.runtimeFolder().string()};
    ScopedEnv configHome{"XDG_CONFIG_HOME", config.string()};
    ServiceOptions options;
    options.environment = {{"XDG_CONFIG_HOME", config.string()}};
    ServiceProcess service(home, options);
    ASSERT_TRUE(service.started()) << home.logText();
    const fs::path socket = home.runtimeFolder() / "KoraVeltra" / "KoraVeltra.exe.sock";
    ASSERT_TRUE(eventually([&] { return fs::exists(socket); }));

    const std::string captured =
        formatVeltraMessage(makeVeltraMessage("KoraVeltra.exe", kVeltraInstructionStart, getVeltraTimeValue())) + '\0';
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(platform::sendDatagram(socket, captured));
    ASSERT_TRUE(eventually([&] { return countOf(home.logText(), "VeltraMessage verify fail: Replayed message") == 2; }))
        << home.logText();
    EXPECT_EQ(countOf(home.logText(), "No start function"), 1u) << home.logText();

    ASSERT_TRUE(sendVeltraInstruction("KoraVeltra.exe", kVeltraInstructionStart));
    EXPECT_TRUE(eventually([&] { return countOf(home.logText(), "No start function") == 2; })) << home.logText();
    EXPECT_TRUE(service.running());
}

} // namespace
} // namespace kora::test
