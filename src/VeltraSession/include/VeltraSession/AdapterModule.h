#pragma once
// One loaded adapter library and its two entry points.
#include <filesystem>
#include <string>

#include "platform/DynamicLibrary.h"

struct JsonMap;

namespace kora::session {

using MapEntry = const char* (*)(const JsonMap* request, const char* functionName);
using StringEntry = const char* (*)(const char* jsonText);

class AdapterModule {
public:
    AdapterModule() noexcept = default;
    ~AdapterModule() { unload(); }
    AdapterModule(AdapterModule&& other) noexcept { *this = std::move(other); }
    AdapterModule& operator=(AdapterModule&& other) noexcept;
    AdapterModule(const AdapterModule&) = delete;
    AdapterModule& operator=(const AdapterModule&) = delete;

    // dlopen(RTLD_NOW | RTLD_LOCAL); false (and the reason kept) when it does not load.
    bool load(const std::filesystem::path& file);
    // Looks up "callMethod" and "callJsonMapMethod".
    void bindEntries() noexcept;
    // Unloads the library; false (and the reason kept) when dlclose failed.
    bool unload() noexcept;

    bool loaded() const noexcept { return library_.loaded(); }
    MapEntry mapEntry() const noexcept { return mapEntry_; }
    StringEntry stringEntry() const noexcept { return stringEntry_; }
    void clearEntries() noexcept { mapEntry_ = nullptr; stringEntry_ = nullptr; }
    const std::string& lastError() const noexcept { return lastError_; }

private:
    platform::DynamicLibrary library_;
    MapEntry mapEntry_ = nullptr;
    StringEntry stringEntry_ = nullptr;
    std::string lastError_;
};

} // namespace kora::session
