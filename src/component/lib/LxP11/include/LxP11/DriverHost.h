#pragma once
// Where the card layer finds KoraVeltraDriverHost, the program each driver runs in: the
// program folder beside the component (bin/KoraVeltraDriverHost next to the component's
// library), else where the build put it.
#include <functional>
#include <string>

#include "LxP11/LxXP11.h"

namespace kora::p11 {

[[nodiscard]] std::string driverHostProgram();
// For programs whose component code is not in the program folder (benchmarks, tools).
void setDriverHostProgram(const std::string& program);

// Drivers run in child processes of their own (the default) or, for programs that choose
// so before a driver loads, in this process (where a fault of the driver is the
// process's own).
void setDriversInChildProcesses(bool inChildren) noexcept;
[[nodiscard]] bool driversInChildProcesses() noexcept;

// A health check of the driver file, in a child process of its own that ends with the
// check: the driver is loaded and initialised there, `use` makes its calls through the
// function list it gets (each within its time limit), and the driver is finalised. 0 or
// the mapped code of the load or the initialisation. `failure` tells "<call>: <what
// happened>" when the driver hung or crashed (the driver-failure code of the call).
[[nodiscard]] int probeDriver(const std::string& path,
                              const std::function<void(const CK_FUNCTION_LIST&)>& use, std::string* failure);

} // namespace kora::p11
