#pragma once
// Owner of one dynamically loaded library (dlopen handle): move-only, closed when the
// owner goes. The loader's words are kept when loading, looking up or closing fails; the
// destructor never logs (callers that must know call unload()).
#include <filesystem>
#include <string>

namespace kora::platform {

class DynamicLibrary {
  public:
    // now: every symbol bound at load (RTLD_NOW); lazy: bound on first use (RTLD_LAZY),
    // for a library that is only looked at. Always RTLD_LOCAL.
    enum class Binding { now, lazy };

    DynamicLibrary() noexcept = default;
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;
    ~DynamicLibrary();

    // Loads the file (a bare name goes through the system's library search); the result
    // is not loaded() when that fails, and error() says why.
    static DynamicLibrary load(const std::filesystem::path& file, Binding binding = Binding::now);

    bool loaded() const noexcept { return handle_ != nullptr; }
    explicit operator bool() const noexcept { return loaded(); }
    // The handle, for telling two loads of the same file apart (dlopen hands out one).
    const void* handle() const noexcept { return handle_; }

    // The symbol's address, or null (error() then says why).
    void* symbol(const char* name) noexcept;
    template <class Function> Function function(const char* name) noexcept {
        return reinterpret_cast<Function>(symbol(name));
    }

    // Closes the library; false (error() says why) when dlclose failed. Closed either way.
    [[nodiscard]] bool unload() noexcept;
    // Gives the handle up without closing it (a library that must stay loaded for good).
    void* release() noexcept;

    const std::string& error() const noexcept { return error_; }

  private:
    void keepLoaderError(const char* fallback) noexcept;

    void* handle_ = nullptr;
    std::string error_;
};

} // namespace kora::platform
