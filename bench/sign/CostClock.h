#pragma once
// Elapsed (steady clock) and CPU time (this process, all threads) of a run of
// signatures, per signature.
#include <chrono>
#include <ctime>

namespace kora::bench {

struct SignatureCost {
    double milliseconds = 0;    // elapsed
    double cpuMilliseconds = 0; // user and system time of this process
};

class CostClock {
public:
    CostClock() : start_(std::chrono::steady_clock::now()), cpuStart_(cpuMilliseconds()) {}

    SignatureCost perSignature(long count) const {
        const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start_;
        const double signatures = static_cast<double>(count);
        return {spent.count() / signatures, (cpuMilliseconds() - cpuStart_) / signatures};
    }

private:
    static double cpuMilliseconds() {
        timespec now{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
    }

    std::chrono::steady_clock::time_point start_;
    double cpuStart_;
};

} // namespace kora::bench
