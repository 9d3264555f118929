#pragma once
// Writing a result file at a path a caller names (the component's "2File" methods): the
// content goes to a new private file beside the target, which is then renamed over it, so
// a reader or a failure never leaves half a file. Only a missing target or a regular file
// is replaced; a link, folder, FIFO or device at that path is refused and left as it is
// (nothing is ever opened through a link or truncated in place).
#include <cstddef>
#include <filesystem>
#include <span>

namespace kora::platform {

enum class ReplaceOutcome {
    replaced,      // the target now holds the whole content
    refusedTarget, // the target is not a regular file (or its kind cannot be read)
    failed,        // the new file could not be written or renamed; the target is untouched
};

// Whether the target may be replaced: missing, or a regular file (not followed if a link).
[[nodiscard]] bool isReplaceableTarget(const std::filesystem::path& target) noexcept;

// Writes `content` to a new file beside the target (random name, created exclusively,
// mode 0600, never through a link), syncs it and renames it over the target. The new
// file is removed again on any failure.
[[nodiscard]] ReplaceOutcome replaceFileWith(const std::filesystem::path& target,
                                             std::span<const std::byte> content) noexcept;

} // namespace kora::platform
