/*
 * Tests the process helpers. runHiddenAndWait splits a command line into a program and its
 * arguments, runs it without a shell and returns its exit code. hideNOWaitCommand starts a command
 * without waiting and logs it, and isProcessRunning looks up a running program by a name ending in
 * .exe. The child a test spawns is killed and waited for before the test ends.
 */
#include <csignal>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "LogCapture.h"
#include "TempFolder.h"
#include "VeltraUtil/Tool.h"

extern char** environ;

namespace {

using kora::test::TempFolder;
namespace fs = std::filesystem;

TEST(ProcessHelpers, runHiddenAndWaitGivesTheExitCode) {
    const std::pair<const char*, int> cases[] = {
        {"/bin/sh -c \"exit 3\"", 3},
        {"true", 0},
        {"/bin/sh -c \"[ \\\"$0\\\" = 'a b' ]\" \"a b\"", 0},
        {"/nonexistent/program -x", 1},
        {"", 1},
        {"   ", 1},
        {nullptr, 1},
    };
    // Quoted parts form one argument: the third case passes a b to sh as $0, and sh exits 0 only
    // if it arrives whole. A program that cannot be started, and an empty, blank or null command,
    // give 1.
    for (const auto& [command, expected] : cases)
        EXPECT_EQ(runHiddenAndWait(command), expected) << (command ? command : "null");
}

TEST(ProcessHelpers, runHiddenAndWaitRunsNoShell) {
    TempFolder temp;
    const fs::path flag = temp / "flag";
    // In a shell this would touch the file; as arguments of true it does nothing.
    EXPECT_EQ(runHiddenAndWait(("/bin/true && /bin/touch " + flag.string()).c_str()), 0);
    // Neither && nor > is interpreted, so both are only arguments to true and the flag file never
    // appears.
    EXPECT_EQ(runHiddenAndWait(("/bin/true > " + flag.string()).c_str()), 0);
    EXPECT_FALSE(fs::exists(flag));
}

TEST(ProcessHelpers, hideNOWaitCommandStartsTheCommandAndLogsIt) {
    TempFolder temp;
    kora::test::LogCapture log;
    ASSERT_TRUE(log.enabled());
    const std::string command = "/bin/touch " + (temp / "started").string();
    // The call returns without waiting for the child, hence the polling below for the file it
    // creates.
    hideNOWaitCommand(command.c_str());
    EXPECT_TRUE(log.contains("hideNOWaitCommand: " + command));
    bool started = false;
    for (int i = 0; i < 2000 && !started; ++i) { // bounded, so a fault fails instead of hanging
        started = fs::exists(temp / "started");
        if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(started);
}

TEST(ProcessHelpers, isProcessRunningFindsAProgramByItsWindowsName) {
    TempFolder temp;
    const std::string name = "kvtool" + std::to_string(getpid());
    const fs::path program = temp / name;
    // A copy of sleep under a name unique to this process, so a match cannot come from some other
    // running program.
    fs::copy_file("/bin/sleep", program);
    fs::permissions(program, fs::perms::owner_all);
    std::string path = program.string(), seconds = "60";
    char* argv[] = {path.data(), seconds.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);

    // The program runs without a .exe suffix, so the lookup must drop that suffix from the name it
    // is given.
    EXPECT_TRUE(isProcessRunning((name + ".exe").c_str()));
    kill(pid, SIGKILL);
    // Killed and reaped, so the process is gone before the second lookup.
    waitpid(pid, nullptr, 0);
    EXPECT_FALSE(isProcessRunning((name + ".exe").c_str()));
    EXPECT_FALSE(isProcessRunning(nullptr));
}

} // namespace
