// The report of --doctor: the line layout a supporter reads, and an exit code that only a
// failing finding turns non-zero.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "DoctorReport.h"

namespace kora::veltra::doctor {
namespace {

struct Written {
    std::string text;
    int exitCode = -1;
};

struct Finding {
    Status status;
    const char* name;
    const char* found;
    const char* advice;
};

Written report(const std::vector<Finding>& findings) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    DoctorReport doctorReport(out);
    for (const Finding& finding : findings)
        doctorReport.add(finding.status, finding.name, finding.found, finding.advice);
    Written written;
    written.exitCode = doctorReport.exitCode();
    std::fclose(out);
    written.text.assign(buffer, size);
    std::free(buffer);
    return written;
}

TEST(DoctorReport, warningsAloneKeepTheExitCodeZero) {
    const Written written = report({{Status::ok, "pcscd", "reachable", "unused"},
                                    {Status::warn, "readers", "no card reader is connected", "plug it in"}});
    EXPECT_EQ(written.exitCode, 0);
}

TEST(DoctorReport, oneFailureMakesTheExitCodeNonZeroWhateverFollows) {
    const Written written = report({{Status::fail, "pcscd", "not reachable", "start it"},
                                    {Status::ok, "display", "X display :0 opens", ""}});
    EXPECT_EQ(written.exitCode, 1);
}

TEST(DoctorReport, eachLineHoldsStatusNameFindingAndAdviceOnlyWhenNotOk) {
    const Written written = report({{Status::ok, "port 1", "free", "never shown"},
                                    {Status::warn, "monitor", "not running", "start KoraVeltraMonitor"},
                                    {Status::fail, "secret", "open to others", "close it: chmod 600 f"}});
    EXPECT_EQ(written.text, "ok    port 1           free\n"
                            "warn  monitor          not running  -> start KoraVeltraMonitor\n"
                            "fail  secret           open to others  -> close it: chmod 600 f\n");
}

} // namespace
} // namespace kora::veltra::doctor
