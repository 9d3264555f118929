#pragma once
// A helper program spoken to over a socket pair: the child gets its end on a fixed
// descriptor, standard input from /dev/null, a process group of its own, an empty signal
// mask and default signal actions, and no other descriptor of the caller. The caller's
// end is close-on-exec. The owner ends the child with end() or by letting the object go;
// either way the child is reaped, and no descriptor is left.
#include <string>
#include <vector>

#include <sys/types.h>

namespace kora::platform {

class SocketChild {
  public:
    SocketChild() noexcept = default;
    // Ends the child (as end()) when it still runs.
    ~SocketChild();
    SocketChild(const SocketChild&) = delete;
    SocketChild& operator=(const SocketChild&) = delete;

    // Starts argv[0] (a path) with its end of the pair on `childFd` (3 or more). False
    // when it could not be started.
    [[nodiscard]] bool start(const std::vector<std::string>& argv, int childFd) noexcept;
    [[nodiscard]] bool running() const noexcept { return pid_ > 0; }
    [[nodiscard]] pid_t pid() const noexcept { return pid_; }
    // The caller's end of the pair (-1 when none).
    [[nodiscard]] int fd() const noexcept { return fd_; }

    // Kills the child's process group and shuts the caller's end down, so that whoever
    // waits on it sees end of file even when a process the child left behind still holds
    // the other end. Safe to call from another thread while the owner waits on fd(); the
    // owner then calls end() or finish().
    void interrupt() noexcept;
    // Interrupts, reaps and closes. Returns the wait status (-1 when there was no child).
    int end() noexcept;
    // Closes the caller's end, gives the child `graceMs` to exit by itself, then ends it.
    int finish(int graceMs) noexcept;

  private:
    int reap() noexcept;

    pid_t pid_ = -1;
    int fd_ = -1;
};

} // namespace kora::platform
