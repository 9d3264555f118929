#pragma once
// A helper program of a test run in the background from construction to destruction,
// its standard output and error going to a private log file.
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

#include "TempFolder.h"

namespace kora::test {

class LoggedProgram {
  public:
    // Starts arguments[0] (looked up in PATH) with the rest as its arguments.
    explicit LoggedProgram(const std::vector<std::string>& arguments);
    // SIGTERM, then SIGKILL when it does not end within 10 s.
    ~LoggedProgram();
    LoggedProgram(const LoggedProgram&) = delete;
    LoggedProgram& operator=(const LoggedProgram&) = delete;

    bool started() const { return pid_ > 0; }
    // Whether it ended (then it is reaped); also true when it never started.
    bool ended();
    // What it printed so far.
    std::string logText() const;

  private:
    TempFolder logFolder_;
    pid_t pid_ = -1;
};

} // namespace kora::test
