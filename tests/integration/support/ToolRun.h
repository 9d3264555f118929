#pragma once
// Runs an outside program (openssl, gnutls-cli, curl) without a shell and collects what
// it prints.
#include <chrono>
#include <string>
#include <vector>

namespace kora::test {

struct ToolResult {
    int exitCode = -1;  // the program's exit code; -1 when it could not run or was killed
    std::string output; // standard output and standard error, interleaved
};

// argv[0] is looked up in PATH; standard input is /dev/null. A program still running
// at the deadline is killed.
ToolResult runTool(const std::vector<std::string>& argv,
                   std::chrono::seconds deadline = std::chrono::seconds(30));

} // namespace kora::test
