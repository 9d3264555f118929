#pragma once
// A program started without a shell and spoken to over pipes: its standard input is
// written by the caller, and one more descriptor (number 3 in the child) carries its
// answers back. Standard output and standard error are the caller's.
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include <sys/types.h>

namespace kora::platform {

class ChildProcess {
  public:
    // The descriptor the child writes its answers to.
    static constexpr int kAnswerFd = 3;

    ChildProcess() noexcept = default;
    // Ends the child if it still runs (SIGTERM, then SIGKILL after a short grace) and
    // reaps it; closes the pipes.
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] (a path; no search of PATH) with the caller's environment. False
    // when it could not be started.
    [[nodiscard]] bool start(const std::vector<std::string>& argv) noexcept;
    [[nodiscard]] bool running() const noexcept { return pid_ > 0; }
    [[nodiscard]] pid_t pid() const noexcept { return pid_; }

    // Writes all bytes to the child's standard input; false once it is closed.
    [[nodiscard]] bool write(const void* data, std::size_t length) noexcept;
    // Closes the child's standard input (it reads end of file).
    void closeInput() noexcept;

    enum class Read { data, endOfFile, timeOut, failed };
    // Reads what the child has written on its answer descriptor, at most `capacity`
    // bytes into `buffer`; waits at most `timeout` (negative: without limit).
    [[nodiscard]] Read read(void* buffer, std::size_t capacity, std::size_t& got,
                            std::chrono::milliseconds timeout) noexcept;
    // The descriptor to poll for answers (-1 when closed).
    [[nodiscard]] int answerFd() const noexcept { return answerFd_; }

    // Waits for the child to exit (at most `timeout`), killing it after that; its exit
    // code as runAndWait reports it.
    int finish(std::chrono::milliseconds timeout) noexcept;

  private:
    void reset() noexcept;

    pid_t pid_ = -1;
    int inputFd_ = -1;
    int answerFd_ = -1;
};

} // namespace kora::platform
