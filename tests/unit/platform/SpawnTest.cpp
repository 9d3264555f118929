/*
 * Tests the process-spawning functions against real programs: the exit codes runAndWait reports,
 * arguments passed with no shell in between, signal state reset in the child, detached children
 * that are reaped and lead their own session, output capture, and command-line splitting. The
 * statOf helper reads /proc/<pid>/stat to see whether a process still exists, its state letter and
 * its session id. The disappears helper polls statOf, so a detached child that is never reaped
 * shows up as a failure instead of a hang.
 */
#include "platform/Spawn.h"

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

namespace kora::platform {
namespace {

using Args = std::vector<std::string>;

// Fields of /proc/<pid>/stat after the command name: state, ppid, pgrp, session, ...
struct ProcessStat {
    char state = '?';
    long session = 0;
};

std::optional<ProcessStat> statOf(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(file, line)) return std::nullopt;
    // The command name in parentheses may itself hold blanks or ')', so parsing starts after the
    // last ')'; the +2 skips ")" and the following space.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    ProcessStat stat;
    long ppid = 0, group = 0;
    // ppid and group are read only to step past them to the session field.
    rest >> stat.state >> ppid >> group >> stat.session;
    return stat;
}

// Waits (bounded, so a fault fails instead of hanging) until the process is gone;
// false when it is still there, e.g. as a zombie nobody reaps.
bool disappears(pid_t pid) {
    // 2000 polls of 10 ms bound the wait to about 20 seconds.
    for (int i = 0; i < 2000; ++i) {
        if (!statOf(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(Spawn, runAndWaitReportsHowTheChildEnded) {
    // Death by a signal is expected as 128 plus the signal number. -1 covers a program that cannot
    // be started, whether named by path or looked up on PATH, and an empty argument list.
    const std::pair<Args, int> cases[] = {
        {{"/bin/true"}, 0},
        {{"true"}, 0}, // found through PATH
        {{"/bin/sh", "-c", "exit 3"}, 3},
        {{"/bin/sh", "-c", "kill -TERM $$"}, 128 + SIGTERM},
        {{"/nonexistent/program"}, -1},
        {{"no-such-program-on-the-path"}, -1},
        {{}, -1},
    };
    for (const auto& [argv, expected] : cases)
        EXPECT_EQ(runAndWait(argv), expected) << (argv.empty() ? "(empty)" : argv.back());
}

TEST(Spawn, argumentsReachTheProgramUntouchedByAShell) {
    const std::string tricky = "a b;$HOME|x > y 'q' \"d\"";
    // With sh -c, the first extra argument becomes $0 and the second becomes $1. The script
    // succeeds only when exactly one positional argument arrived and it equals $0, so any
    // splitting, expansion or quote removal on the way makes it fail.
    EXPECT_EQ(runAndWait({"/bin/sh", "-c", "[ $# -eq 1 ] && [ \"$1\" = \"$0\" ]", tricky, tricky}), 0);
}

TEST(Spawn, childStartsWithDefaultSignalsAndEmptyMask) {
    // A non-interactive shell cannot undo an ignored or blocked signal it inherits, so
    // the child dies of SIGTERM only when the spawn reset both.
    struct sigaction ignore{};
    struct sigaction old{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGTERM, &ignore, &old);
    sigset_t block, oldMask;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &block, &oldMask);

    // "exit 0" is reached only when the kill did not end the shell, which gives 0 instead of 128 +
    // SIGTERM.
    const int exitCode = runAndWait({"/bin/sh", "-c", "kill -TERM $$; exit 0"});

    // The mask and handler are restored before the check, so a failing expectation does not leave
    // the test process with SIGTERM ignored and blocked.
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    sigaction(SIGTERM, &old, nullptr);
    EXPECT_EQ(exitCode, 128 + SIGTERM);
}

TEST(Spawn, detachedChildIsReapedAndNeverStaysAZombie) {
    const pid_t pid = spawnDetached({"/bin/true"});
    ASSERT_GT(pid, 0);
    // value_or prints '?' when the process vanished between the two reads.
    EXPECT_TRUE(disappears(pid)) << "state " << statOf(pid).value_or(ProcessStat{}).state;
}

TEST(Spawn, detachedChildRunsInASessionOfItsOwn) {
    const pid_t pid = spawnDetached({"/bin/sleep", "60"});
    ASSERT_GT(pid, 0);
    // The stat is read while sleep is still running; after the SIGKILL it may already be gone.
    const auto stat = statOf(pid);
    kill(pid, SIGKILL);
    ASSERT_TRUE(stat);
    // A session id equal to the pid means the child became the leader of a new session.
    EXPECT_EQ(stat->session, pid);
    EXPECT_NE(stat->session, getsid(0));
    EXPECT_TRUE(disappears(pid));
}

TEST(Spawn, detachedStartOfAMissingProgramFails) {
    EXPECT_EQ(spawnDetached({"/nonexistent/program"}), -1);
    EXPECT_EQ(spawnDetached({}), -1);
}

TEST(Spawn, runAndCaptureOutputGivesStandardOutputOfASuccessfulRun) {
    EXPECT_EQ(runAndCaptureOutput({"/bin/echo", "hello", "world"}), "hello world\n");
    EXPECT_EQ(runAndCaptureOutput({"/bin/cat"}), ""); // standard input is /dev/null
    // A nonzero exit gives nullopt even though the program printed output first.
    EXPECT_EQ(runAndCaptureOutput({"/bin/sh", "-c", "echo partial; exit 2"}), std::nullopt);
    EXPECT_EQ(runAndCaptureOutput({"/nonexistent/program"}), std::nullopt);
}

TEST(Spawn, runAndCaptureAllKeepsErrorsAndTheExitCodeOfAFailingRun) {
    const ProgramRun failed = runAndCaptureAll({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"});
    EXPECT_EQ(failed.exitCode, 3);
    EXPECT_EQ(failed.output, "out\nerr\n");
    EXPECT_EQ(runAndCaptureAll({"/nonexistent/program"}).exitCode, -1);
}

TEST(Spawn, splitCommandLineSplitsLikeAUserTypes) {
    // Blanks and tabs separate words. Double quotes group words, and a backslash escapes a quote
    // only inside quotes. Quoted parts join the text around them. "" yields an empty word, and an
    // unterminated quote runs to the end. Shell characters such as | > $ stay plain words.
    const std::pair<std::string, Args> cases[] = {
        {"prog -start", {"prog", "-start"}},
        {"  a \t b  ", {"a", "b"}},
        {"\"/opt/Kora Veltra/worker\" -start", {"/opt/Kora Veltra/worker", "-start"}},
        {"C:\\dir\\x.exe", {"C:\\dir\\x.exe"}}, // outside quotes a backslash is plain
        {"\"say \\\"hi\\\"\" done", {"say \"hi\"", "done"}},
        {"a\"b c\"d", {"ab cd"}},
        {"\"\" x", {"", "x"}},
        {"\"unterminated arg", {"unterminated arg"}},
        {"a | b > c $HOME", {"a", "|", "b", ">", "c", "$HOME"}},
        {"", {}},
        {"   ", {}},
    };
    for (const auto& [line, expected] : cases) EXPECT_EQ(splitCommandLine(line), expected) << line;
}

} // namespace
} // namespace kora::platform
