/*
 * Starts a program with one end of a Unix stream socket pair at the descriptor number the caller
 * picks, standard input from /dev/null, in a process group of its own, and keeps the other end and
 * the child's pid. start works only on an idle object; interrupt kills the whole group and shuts
 * the socket down, reap waits for the child and closes our end, and end does both in that order.
 * finish closes our end first so the child sees end-of-file, gives it up to graceMs to exit, then
 * ends. The destructor calls end for whatever is still held.
 */
#include "platform/SocketChild.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "UniqueFd.h"

extern char** environ;

namespace kora::platform {
namespace {

using detail::UniqueFd;

// The descriptor numbers below it may be standard streams or the child's channel: the
// child's end is moved above them first, so that dup2 always makes a fresh copy
// without close-on-exec.
constexpr int kAboveChannel = 10;

} // namespace

SocketChild::~SocketChild() {
    if (pid_ > 0 || fd_ >= 0) end();
}

bool SocketChild::start(const std::vector<std::string>& argv, int childFd) noexcept {
    // A second start while a child or descriptor is still held is refused, and childFd must lie
    // above the standard streams 0, 1 and 2.
    if (pid_ > 0 || fd_ >= 0 || argv.empty() || childFd < 3) return false;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    UniqueFd ours(pair[0]);
    UniqueFd low(pair[1]);
    // With childFd 3 the copy gets number 13 or higher, never 3, so the dup2 in the child really
    // copies the descriptor and the copy has close-on-exec cleared.
    UniqueFd theirs(fcntl(low.get(), F_DUPFD_CLOEXEC, kAboveChannel + childFd));
    // Only pair[1]'s copy is kept for the child; the original low number is closed right away.
    low.reset();
    if (!theirs) return false;

    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    if (posix_spawnattr_init(&attributes) != 0) return false;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        posix_spawnattr_destroy(&attributes);
        return false;
    }
    // The child starts with no blocked signals and every signal at its default action, whatever
    // the parent blocks or ignores.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    std::vector<char*> args;
    for (const std::string& argument : argv)
        args.push_back(const_cast<char*>(argument.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // setpgroup with 0 makes the child lead a new group whose id is its pid, which the kill(-pid_)
    // in interrupt relies on. closefrom_np closes every descriptor above childFd in the child,
    // including theirs, so the child keeps only 1, 2, the ones below childFd and its channel.
    const bool prepared =
        posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
        posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
        posix_spawnattr_setpgroup(&attributes, 0) == 0 &&
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                  POSIX_SPAWN_SETPGROUP) == 0 &&
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
        posix_spawn_file_actions_adddup2(&actions, theirs.get(), childFd) == 0 &&
        posix_spawn_file_actions_addclosefrom_np(&actions, childFd + 1) == 0;
    // posix_spawn does not search PATH: args[0] must name the program's file. The child gets this
    // process's environment.
    const int spawned =
        prepared ? posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ) : -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // On failure ours and theirs are closed by their destructors and the object stays idle.
    if (spawned != 0) return false;
    pid_ = pid;
    // theirs is closed here when it leaves scope, so afterwards the child holds the only copy of
    // its end.
    fd_ = ours.release();
    return true;
}

void SocketChild::interrupt() noexcept {
    // A negative pid sends the signal to every process of the child's group. shutdown wakes any
    // thread blocked on fd_ while the descriptor stays open until reap closes it.
    if (pid_ > 0) kill(-pid_, SIGKILL);
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
}

// Returns the raw wait status, or -1 when there was no child.
int SocketChild::reap() noexcept {
    int status = -1;
    if (pid_ > 0) {
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    return status;
}

int SocketChild::end() noexcept {
    interrupt();
    return reap();
}

// The wait checks every 5 ms: graceMs 100 gives 21 checks, about 105 ms. An exited child still
// goes through end, which kills what is left of its group and reaps it.
int SocketChild::finish(int graceMs) noexcept {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    if (pid_ <= 0) return -1;
    for (int waited = 0; waited <= graceMs; waited += 5) {
        // Looked at without reaping: the group is killed while its number is still ours.
        siginfo_t info{};
        // WNOWAIT leaves the child unreaped, so its pid cannot be reused before end kills the
        // group. Any error other than EINTR stops the wait.
        if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno != EINTR)
            break;
        // si_pid stays zero while the child is still running, since WNOHANG returns without
        // filling info.
        if (info.si_pid == pid_) break;
        const timespec pause{0, 5'000'000};
        nanosleep(&pause, nullptr);
    }
    return end();
}

} // namespace kora::platform
