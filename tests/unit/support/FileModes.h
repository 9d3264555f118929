#pragma once
// Permission checks for files the code creates.
#include <filesystem>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kora::test {

// The permission bits of the path itself (a link is not followed).
inline mode_t permissionsOf(const std::filesystem::path& path) {
    struct stat info{};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Sets the process umask for the lifetime of the object.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : old_(umask(mask)) {}
    ~UmaskScope() { umask(old_); }
    UmaskScope(const UmaskScope&) = delete;
    UmaskScope& operator=(const UmaskScope&) = delete;

private:
    mode_t old_;
};

} // namespace kora::test
