/*
 * Checks finding processes by name, killing them and reading a process's environment, both on live
 * children and on a hand-made process folder. RunningCopy runs a copy of /bin/sleep under a name
 * unique to this test process, so only its own children match, and kills and reaps it when
 * destroyed. FakeProcFolder builds pid folders with comm, exe and status files and passes its root
 * to findProcessesByNameIn, so matching on comm, exe base name, owner and state can be set up
 * exactly.
 */
#include "platform/Processes.h"

#include <algorithm>
#include <csignal>
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TempFolder.h"

// The environment handed to posix_spawn, so children inherit this process's environment.
extern char** environ;

namespace kora::platform {
namespace {

using test::TempFolder;
namespace fs = std::filesystem;

bool contains(const std::vector<pid_t>& pids, pid_t pid) {
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

// A copy of sleep under a name no other process has, so the tests find (and kill)
// nothing but their own children.
class RunningCopy {
public:
    RunningCopy(const fs::path& folder, const std::string& name) {
        fs::create_directories(folder);
        const fs::path program = folder / name;
        // Copied so the running process carries the chosen name.
        fs::copy_file("/bin/sleep", program);
        // owner_all gives the owner read, write and execute, making the copy runnable.
        fs::permissions(program, fs::perms::owner_all);
        const std::string path = program.string();
        std::string seconds = "60";
        char* argv[] = {const_cast<char*>(path.c_str()), seconds.data(), nullptr};
        // A failed spawn leaves pid -1, which the tests' ASSERT_GT catches and the destructor
        // skips.
        if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    }
    ~RunningCopy() {
        if (pid_ > 0) {
            // Killed and then reaped, so no zombie is left after the test.
            kill(pid_, SIGKILL);
            waitStatus();
        }
    }
    RunningCopy(const RunningCopy&) = delete;
    RunningCopy& operator=(const RunningCopy&) = delete;

    pid_t pid() const { return pid_; }
    int waitStatus() {
        int status = 0;
        // Retried when a signal interrupts the wait.
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        // Reset so the destructor never signals a pid already reaped.
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
};

// E.g. stem "kvproc" in process 4321 gives "kvproc4321".
std::string uniqueName(const char* stem) { return stem + std::to_string(getpid()); }

TEST(Processes, findsAProcessByNameIgnoringCaseAndExeSuffix) {
    TempFolder temp;
    const std::string name = uniqueName("kvproc");
    RunningCopy child(temp.path(), name);
    ASSERT_GT(child.pid(), 0);
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    // Matching ignores case and one ".exe" suffix, so all three find the one child.
    for (const std::string& wanted : {name, name + ".exe", upper + ".EXE"}) {
        EXPECT_EQ(findProcessesByName(wanted), std::vector<pid_t>{child.pid()}) << wanted;
        EXPECT_TRUE(isProcessRunning(wanted)) << wanted;
    }
    // One character fewer, one more, or a partial ".ex" suffix must not match.
    for (const std::string& other : {name.substr(0, name.size() - 1), name + "x", name + ".ex"})
        EXPECT_FALSE(isProcessRunning(other)) << other;
}

TEST(Processes, findsAProcessWhoseNameIsLongerThanComm) {
    TempFolder temp;
    const std::string name = uniqueName("kvlong-program-name-");
    // The kernel keeps at most 15 characters of a name in comm, so this name is cut there and comm
    // alone cannot match it.
    ASSERT_GT(name.size(), 15u);
    RunningCopy child(temp.path(), name);
    ASSERT_GT(child.pid(), 0);
    EXPECT_EQ(findProcessesByName(name), std::vector<pid_t>{child.pid()});
}

TEST(Processes, findsTheCallingProcessItself) {
    EXPECT_TRUE(contains(findProcessesByName(program_invocation_short_name), getpid()));
}

TEST(Processes, killProcessesByNameKillsEveryMatchingProcess) {
    TempFolder temp;
    const std::string name = uniqueName("kvkill");
    RunningCopy first(temp / "a", name);
    RunningCopy second(temp / "b", name);
    // Its name only starts with the wanted one, and it must survive the kill.
    RunningCopy bystander(temp.path(), name + "-not");
    ASSERT_GT(first.pid(), 0);
    ASSERT_GT(second.pid(), 0);
    ASSERT_GT(bystander.pid(), 0);

    // The count of processes killed; ".exe" is dropped as in finding.
    EXPECT_EQ(killProcessesByName(name + ".exe"), 2);
    for (RunningCopy* victim : {&first, &second}) {
        // Reaping both shows each ended by SIGKILL.
        const int status = victim->waitStatus();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    EXPECT_EQ(findProcessesByName(name + "-not"), std::vector<pid_t>{bystander.pid()});
    // After both were reaped, nothing of that name is left to kill.
    EXPECT_EQ(killProcessesByName(name), 0);
}

// A hand-made process folder: each pid folder with a comm file and an exe link.
class FakeProcFolder : public ::testing::Test {
protected:
    void addProcess(const std::string& pid, const std::string& comm, const std::string& exe) {
        const fs::path folder = temp_ / pid;
        fs::create_directory(folder);
        // An empty comm or exe argument leaves that file out, as for processes whose files are
        // unreadable.
        if (!comm.empty()) std::ofstream(folder / "comm") << comm << '\n';
        if (!exe.empty()) fs::create_symlink(exe, folder / "exe");
    }
    std::vector<pid_t> find(std::string_view name) {
        // The optional is empty only when the folder cannot be read, as the last test shows.
        auto found = findProcessesByNameIn(temp_.path(), name);
        EXPECT_TRUE(found);
        std::vector<pid_t> pids = found.value_or(std::vector<pid_t>{});
        // Sorted because folder order is not fixed.
        std::sort(pids.begin(), pids.end());
        return pids;
    }
    TempFolder temp_;
};

TEST_F(FakeProcFolder, matchesCommOrExeBaseName) {
    addProcess("101", "KoraVeltra", "/opt/kv/renamed");
    addProcess("102", "worker", "/opt/kv/KoraVeltra");
    addProcess("103", "KoraVeltraMonit", "");            // comm cut to 15 characters
    addProcess("104", "KoraVeltraMo", "");               // shorter than 15: no prefix match
    addProcess("105", "", "/opt/kv/KoraVeltra (deleted)"); // program file replaced while running
    addProcess("106", "KoraVeltraMonitorX", "");
    // The self link repeats pid 101 and net is not a pid folder; the expected lists still hold 101
    // once and nothing else.
    fs::create_directory_symlink(temp_ / "101", temp_ / "self");
    fs::create_directory(temp_ / "net");

    // Traced: 103's comm "KoraVeltraMonit" is 15 characters, the cut form of "KoraVeltraMonitor";
    // 104's is shorter, so no prefix match; 106 differs after the cut; 105's exe matches once "
    // (deleted)" is dropped; "KoraVeltraM", ".exe" and "" match nothing.
    const std::pair<const char*, std::vector<pid_t>> cases[] = {
        {"KoraVeltra.exe", {101, 102, 105}},
        {"koraveltra", {101, 102, 105}},
        {"KoraVeltraMonitor.exe", {103}},
        {"worker", {102}},
        {"renamed", {101}},
        {"KoraVeltraM", {}},
        {".exe", {}},
        {"", {}},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(find(name), expected) << name;
}

TEST_F(FakeProcFolder, skipsProcessesOfOtherUsers) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    addProcess("201", "KoraVeltra", "");
    addProcess("202", "KoraVeltra", "");
    // The folder of 202 now belongs to uid 65534, so only 201 counts.
    ASSERT_EQ(chown((temp_ / "202").c_str(), 65534, 65534), 0);
    EXPECT_EQ(find("KoraVeltra"), std::vector<pid_t>{201});
}

// The status file names the owner and the state: a process of another uid in a folder of
// ours (the kernel gives a process that is not dumpable to root) and an ended one that
// waits for its parent are not the user's running processes.
TEST_F(FakeProcFolder, statusDecidesOwnerAndLife) {
    const auto withStatus = [&](const std::string& pid, const std::string& status) {
        addProcess(pid, "KoraVeltra", "");
        std::ofstream(temp_ / pid / "status") << "Name:\tKoraVeltra\n" << status;
    };
    // The Uid line lists real, effective, saved and file-system uids; only 301 has all four ours
    // and is alive: 302 and 303 carry another uid, 304 is a zombie, and 305 names no owner.
    const std::string self = std::to_string(geteuid());
    withStatus("301", "State:\tS (sleeping)\nUid:\t" + self + "\t" + self + "\t" + self + "\t" + self + "\n");
    withStatus("302", "State:\tS (sleeping)\nUid:\t65533\t65533\t65533\t65533\n");
    withStatus("303", "State:\tS (sleeping)\nUid:\t" + self + "\t65533\t65533\t65533\n");
    withStatus("304", "State:\tZ (zombie)\nUid:\t" + self + "\t" + self + "\t" + self + "\t" + self + "\n");
    withStatus("305", "State:\tS (sleeping)\n"); // no owner named
    EXPECT_EQ(find("KoraVeltra"), std::vector<pid_t>{301});
}

TEST(Processes, environmentOfAChildAndOfNoProcess) {
    TempFolder temp;
    const fs::path program = temp / "kvenv";
    fs::copy_file("/bin/sleep", program);
    fs::permissions(program, fs::perms::owner_all);
    std::string path = program.string();
    std::string seconds = "60", first = "KV_ENV_PROBE=one", second = "EMPTY=";
    char* argv[] = {path.data(), seconds.data(), nullptr};
    char* envp[] = {first.data(), second.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp), 0);
    // posix_spawn may come back before the child's exec is through (a sanitizer's fork and
    // exec does): until then the file shows this process's environment, or nothing.
    const std::vector<std::string> expected{"KV_ENV_PROBE=one", "EMPTY="};
    std::optional<std::vector<std::string>> environment;
    // Up to 200 tries 10 ms apart, about two seconds, waiting for the child's exec.
    for (int i = 0; i < 200; ++i) {
        environment = processEnvironment(pid);
        if (environment == expected) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Killed and reaped before the checks, so a failed assertion leaves no child behind.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(environment, expected);
    // A reaped process has no environment to read, which is nullopt rather than an empty list.
    EXPECT_EQ(processEnvironment(pid), std::nullopt) << "an ended and collected process";
}

TEST(Processes, unreadableProcessFolderGivesNothing) {
    // An unreadable root gives nullopt, not an empty list of matches.
    EXPECT_EQ(findProcessesByNameIn("/nonexistent/proc", "x"), std::nullopt);
}

} // namespace
} // namespace kora::platform
