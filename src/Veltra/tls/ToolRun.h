#pragma once
// Running a command-line tool without a shell and keeping what it says, so that a
// failure can be shown to the user instead of scrolling past.
#include <filesystem>
#include <string>
#include <vector>

namespace kora::veltra::tls {

struct ToolResult {
    int exitCode = -1;  // -1: could not be started or waited for; 128 + n: signal n
    std::string output; // standard output and standard error together
};

// Runs argv (argv[0] looked up on PATH) with standard input from /dev/null.
ToolResult runTool(const std::vector<std::string>& argv);

// The program's path on PATH; empty when it is not there.
std::filesystem::path findOnPath(const std::string& program);

} // namespace kora::veltra::tls
