#include "VeltraSession/AdapterModule.h"

#include <utility>

#include <dlfcn.h>

namespace kora::session {

AdapterModule& AdapterModule::operator=(AdapterModule&& other) noexcept {
    if (this != &other) {
        unload();
        handle_ = std::exchange(other.handle_, nullptr);
        mapEntry_ = std::exchange(other.mapEntry_, nullptr);
        stringEntry_ = std::exchange(other.stringEntry_, nullptr);
        lastError_ = std::move(other.lastError_);
    }
    return *this;
}

bool AdapterModule::load(const std::filesystem::path& file) {
    unload();
    handle_ = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* reason = ::dlerror();
        lastError_ = reason ? reason : "unknown";
        return false;
    }
    return true;
}

void AdapterModule::bindEntries() noexcept {
    if (handle_ == nullptr) return;
    stringEntry_ = reinterpret_cast<StringEntry>(::dlsym(handle_, "callMethod"));
    mapEntry_ = reinterpret_cast<MapEntry>(::dlsym(handle_, "callJsonMapMethod"));
}

bool AdapterModule::unload() noexcept {
    clearEntries();
    if (handle_ == nullptr) return true;
    const bool closed = ::dlclose(std::exchange(handle_, nullptr)) == 0;
    if (!closed) {
        const char* reason = ::dlerror();
        lastError_ = reason ? reason : "unknown";
    }
    return closed;
}

} // namespace kora::session
