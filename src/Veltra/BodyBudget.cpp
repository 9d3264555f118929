/*
 * Keeps a running count of the bytes that unfinished bodies hold, without locks; heldBodies hands
 * out one of two process-wide budgets chosen by buffer size.
 */
#include "BodyBudget.h"

namespace kora::veltra {

bool BodyBudget::take(std::size_t bytes) noexcept {
    std::size_t current = held_.load();
    do {
        // Comparing bytes with limit_ first keeps limit_ - bytes from wrapping; a failed exchange
        // reloads current, so the fit is checked again before retrying.
        if (bytes > limit_ || current > limit_ - bytes) return false;
    } while (!held_.compare_exchange_weak(current, current + bytes));
    return true;
}

void BodyBudget::giveBack(std::size_t bytes) noexcept {
    held_.fetch_sub(bytes);
}

BodyBudget& heldBodies(std::size_t bufferSize) {
    static BodyBudget small(kSmallBodyBudget);
    static BodyBudget large(kLargeBodyBudget);
    return bufferSize <= kSmallBodySize ? small : large;
}

} // namespace kora::veltra
