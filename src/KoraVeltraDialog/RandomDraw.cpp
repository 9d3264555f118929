/*
 * Provides uniform random numbers and permutations drawn from the platform's random source.
 * randomBelow rejects raw values that would bias the remainder, and randomPermutation is a
 * Fisher–Yates shuffle built on it.
 */
#include "RandomDraw.h"

#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <utility>

#include "platform/Random.h"

namespace kora::dialog {

std::uint32_t randomBelow(std::uint32_t bound) {
    // Rejection keeps every value equally likely.
    const std::uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
    for (;;) {
        std::uint32_t value = 0;
        if (!platform::fillRandomBytes(&value, sizeof value)) {
            std::fputs("KoraVeltraDialog: the system random source failed\n", stderr);
            std::abort();
        }
        if (value < limit) return value % bound;
    }
}

std::vector<int> randomPermutation(int count) {
    std::vector<int> order(static_cast<std::size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    for (int i = count - 1; i > 0; --i)
        std::swap(order[static_cast<std::size_t>(i)], order[randomBelow(static_cast<std::uint32_t>(i + 1))]);
    return order;
}

} // namespace kora::dialog
