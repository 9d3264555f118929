#pragma once
// Running a command-line tool without a shell and keeping what it says, so that a
// failure can be shown to the user instead of scrolling past.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Spawn.h"

namespace kora::veltra::tls {

using ToolResult = platform::ProgramRun;

// Runs argv (argv[0] looked up on PATH) with standard input from /dev/null.
inline ToolResult runTool(const std::vector<std::string>& argv) {
    return platform::runAndCaptureAll(argv);
}

// The program's path on PATH; empty when it is not there.
std::filesystem::path findOnPath(const std::string& program);

} // namespace kora::veltra::tls
