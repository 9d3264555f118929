#pragma once
// One entry of the dump folder as the crash-dump writer sees it (internal; used from the
// signal handler, so async-signal-safe).
namespace kora::crash::detail {

// Whether the entry `name` of the open folder is a regular file: the type the listing
// reported, or, where the file system reports none (DT_UNKNOWN), the entry's own type
// (fstatat, links not followed).
bool isRegularEntry(int folder, const char* name, unsigned char type) noexcept;

} // namespace kora::crash::detail
