#pragma once
// The memory that unfinished request bodies may hold together. Each connection collects
// its "Parameter" text until the body is complete; without a common ceiling a few
// stalled uploads near the size limit would hold hundreds of megabytes.
#include <atomic>
#include <cstddef>

namespace kora::veltra {

// Buffers up to this size come from their own budget, so that stalled large uploads
// cannot keep the usual small requests out.
constexpr std::size_t kSmallBodySize = 64u * 1024u;
constexpr std::size_t kSmallBodyBudget = 16u * 1024u * 1024u;
// The larger buffers of all connections together; one body of the largest size still
// fits beside others.
constexpr std::size_t kLargeBodyBudget = 40u * 1024u * 1024u;

class BodyBudget {
public:
    explicit BodyBudget(std::size_t limit) noexcept : limit_(limit) {}
    // Takes bytes from the budget; false (and nothing taken) when they do not fit.
    [[nodiscard]] bool take(std::size_t bytes) noexcept;
    void giveBack(std::size_t bytes) noexcept;
    std::size_t held() const noexcept { return held_.load(); }

private:
    const std::size_t limit_;
    std::atomic<std::size_t> held_{0};
};

// The service's budgets, shared by every listener thread: the one a buffer of the size
// draws from.
BodyBudget& heldBodies(std::size_t bufferSize);

} // namespace kora::veltra
