#pragma once
// A refusal that floods (one per connection of a flood) is logged once: the first time,
// and again only after a request has been served since.
#include <atomic>

namespace kora::veltra {

class RefusalNotice {
public:
    // True when this refusal is the first since the last served request.
    bool firstSinceServed() noexcept { return !told_.exchange(true); }
    void served() noexcept { told_.store(false); }

private:
    std::atomic<bool> told_{false};
};

} // namespace kora::veltra
