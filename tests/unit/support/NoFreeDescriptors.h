#pragma once
// While alive, the process can open no further descriptor: the soft open-file limit is
// lowered to the lowest free descriptor number, and put back when the guard ends.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace kora::test {

class NoFreeDescriptors {
public:
    NoFreeDescriptors() {
        if (::getrlimit(RLIMIT_NOFILE, &old_) != 0) return;
        const int next = ::open("/dev/null", O_RDONLY | O_CLOEXEC); // the lowest free descriptor
        if (next < 0) return;
        ::close(next);
        struct rlimit tight = old_;
        tight.rlim_cur = static_cast<rlim_t>(next);
        active_ = ::setrlimit(RLIMIT_NOFILE, &tight) == 0;
    }
    ~NoFreeDescriptors() {
        if (active_) ::setrlimit(RLIMIT_NOFILE, &old_);
    }
    NoFreeDescriptors(const NoFreeDescriptors&) = delete;
    NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

    bool active() const noexcept { return active_; }

private:
    struct rlimit old_ {};
    bool active_ = false;
};

} // namespace kora::test
