/*
 * Prints each doctor finding as one aligned, flushed line and remembers whether any line failed,
 * which decides the exit code.
 */
#include "DoctorReport.h"

namespace kora::veltra::doctor {

const char* statusWord(Status status) noexcept {
    switch (status) {
    case Status::ok:
        return "ok";
    case Status::warn:
        return "warn";
    case Status::fail:
        return "fail";
    }
    // Reached only for a value outside the three enumerators, which is then shown as "fail".
    return "fail";
}

void DoctorReport::add(Status status, const std::string& name, const std::string& found,
                       const std::string& advice) {
    if (status == Status::fail) failed_ = true;
    std::fprintf(out_, "%-5s %-16s %s", statusWord(status), name.c_str(), found.c_str());
    if (status != Status::ok && !advice.empty()) std::fprintf(out_, "  -> %s", advice.c_str());
    std::fputc('\n', out_);
    // Each line is flushed at once, so findings appear as each check runs.
    std::fflush(out_);
}

} // namespace kora::veltra::doctor
