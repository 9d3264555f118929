/*
 * Runs a helper program as a child process with two pipes: the parent writes to the child's
 * standard input and reads the child's answers from descriptor kAnswerFd in the child. start
 * spawns the child and keeps the parent's pipe ends; write sends bytes; closeInput ends the
 * child's input; read waits for answers with a timeout. finish closes the input, then reaps the
 * child, escalating to SIGTERM and then SIGKILL when it does not exit in time. reset, used by the
 * destructor, start and move assignment, finishes any running child with a zero wait and closes
 * both descriptors.
 */
#include "platform/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "UniqueFd.h"

extern char** environ;

namespace kora::platform {
namespace {

using detail::UniqueFd;

// Both ends are close-on-exec, so no pipe end leaks into any child; the child gets its own ends
// only through the dup2 actions in start.
bool makePipe(UniqueFd& readEnd, UniqueFd& writeEnd) noexcept {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    return true;
}

// waitpid without blocking longer than `timeout`; the exit code, or -2 while it runs.
int reapWithin(pid_t pid, std::chrono::milliseconds timeout) noexcept {
    // Checks every 5 ms until the deadline, so a zero timeout makes a single check. A death by
    // signal maps to 128 plus the signal, as in a shell: SIGKILL (9) gives 137.
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
            return -1;
        }
        // EINTR retries. Any other failure, such as a child that is already reaped, gives -1.
        if (done < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() >= until) return -2;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace

ChildProcess::~ChildProcess() { reset(); }

// The source is left with -1 everywhere, so its destructor's reset does nothing.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), inputFd_(std::exchange(other.inputFd_, -1)),
      answerFd_(std::exchange(other.answerFd_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // Ends this object's own child and descriptors before taking over the other's.
        reset();
        pid_ = std::exchange(other.pid_, -1);
        inputFd_ = std::exchange(other.inputFd_, -1);
        answerFd_ = std::exchange(other.answerFd_, -1);
    }
    return *this;
}

// posix_spawn does not search PATH, so argv[0] must be a path to the program. On any failure the
// object stays empty.
bool ChildProcess::start(const std::vector<std::string>& argv) noexcept {
    reset();
    if (argv.empty() || argv.front().empty()) return false;
    try {
        // childInput becomes the child's fd 0 and input is the parent's write end. answers is the
        // parent's read end and childAnswers the child's write end. The child-side ends close here
        // when they leave scope, which is what lets read see end-of-file once the child closes its
        // copy.
        UniqueFd childInput, input, answers, childAnswers;
        if (!makePipe(childInput, input) || !makePipe(answers, childAnswers)) return false;
        posix_spawn_file_actions_t actions;
        if (posix_spawn_file_actions_init(&actions) != 0) return false;
        // dup2 clears close-on-exec on the copies; the originals close at exec.
        bool ok = posix_spawn_file_actions_adddup2(&actions, childInput.get(), 0) == 0 &&
                  posix_spawn_file_actions_adddup2(&actions, childAnswers.get(), kAnswerFd) == 0;
        posix_spawnattr_t attributes;
        ok = ok && posix_spawnattr_init(&attributes) == 0;
        if (ok) {
            // The child starts with no blocked signals and default handlers, whatever the calling
            // thread has blocked or ignored.
            sigset_t none, all;
            sigemptyset(&none);
            sigfillset(&all);
            ok = posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
                 posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
                 posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
            std::vector<char*> vector;
            // The strings in argv outlive the call; the const_cast only fits posix_spawn's char*
            // array.
            for (const auto& argument : argv) vector.push_back(const_cast<char*>(argument.c_str()));
            vector.push_back(nullptr);
            pid_t pid = -1;
            ok = ok && posix_spawn(&pid, vector[0], &actions, &attributes, vector.data(), environ) == 0;
            if (ok) pid_ = pid;
            posix_spawnattr_destroy(&attributes);
        }
        posix_spawn_file_actions_destroy(&actions);
        if (!ok) return false;
        inputFd_ = input.release();
        answerFd_ = answers.release();
        return true;
    } catch (...) {
        return false;
    }
}

bool ChildProcess::write(const void* data, std::size_t length) noexcept {
    if (inputFd_ < 0) return false;
    // A closed reader gives EPIPE instead of killing the caller: SIGPIPE is blocked on
    // this thread for the write and a pending one is taken back.
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    const auto* bytes = static_cast<const char*>(data);
    bool ok = true;
    while (length > 0) {
        const ssize_t written = ::write(inputFd_, bytes, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
    if (!ok && errno == EPIPE) {
        const timespec none{};
        sigtimedwait(&pipeSignal, nullptr, &none);
    }
    // The caller's mask comes back on every path, success or failure.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return ok;
}

void ChildProcess::closeInput() noexcept {
    if (inputFd_ >= 0) ::close(std::exchange(inputFd_, -1));
}

// A negative timeout waits without end. A single read of at most capacity bytes follows, so one
// answer may arrive over several calls. endOfFile means every write end is closed.
ChildProcess::Read ChildProcess::read(void* buffer, std::size_t capacity, std::size_t& got,
                                      std::chrono::milliseconds timeout) noexcept {
    got = 0;
    if (answerFd_ < 0) return Read::failed;
    pollfd wanted{answerFd_, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&wanted, 1, timeout.count() < 0 ? -1 : static_cast<int>(timeout.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return Read::failed;
        if (ready == 0) return Read::timeOut;
        break;
    }
    for (;;) {
        const ssize_t n = ::read(answerFd_, buffer, capacity);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Read::failed;
        if (n == 0) return Read::endOfFile;
        got = static_cast<std::size_t>(n);
        return Read::data;
    }
}

// Closing the input first lets a child that reads its input to the end exit by itself. The worst
// case waits timeout plus 0.5 s plus 5 s.
int ChildProcess::finish(std::chrono::milliseconds timeout) noexcept {
    closeInput();
    if (pid_ <= 0) return -1;
    int code = reapWithin(pid_, timeout);
    if (code == -2) {
        ::kill(pid_, SIGTERM);
        code = reapWithin(pid_, std::chrono::milliseconds(500));
        if (code == -2) {
            ::kill(pid_, SIGKILL);
            code = reapWithin(pid_, std::chrono::seconds(5));
        }
    }
    // The pid is forgotten even when -2 remains because SIGKILL was not reaped within 5 s.
    pid_ = -1;
    if (answerFd_ >= 0) ::close(std::exchange(answerFd_, -1));
    return code;
}

void ChildProcess::reset() noexcept {
    // A zero wait means a running child gets SIGTERM at once.
    if (pid_ > 0) finish(std::chrono::milliseconds(0));
    closeInput();
    if (answerFd_ >= 0) ::close(std::exchange(answerFd_, -1));
}

} // namespace kora::platform
