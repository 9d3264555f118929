/*
 * Owns one handle from dlopen and keeps the loader's last error text in error_. load opens a file
 * with local symbols and either lazy or immediate binding, and symbol looks names up in it. unload
 * and the destructor close the handle, while release hands it out without closing it.
 */
#include "platform/DynamicLibrary.h"

#include <utility>

#include <dlfcn.h>

namespace kora::platform {

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), error_(std::move(other.error_)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
        (void)unload();
        handle_ = std::exchange(other.handle_, nullptr);
        error_ = std::move(other.error_);
    }
    return *this;
}

DynamicLibrary::~DynamicLibrary() {
    if (handle_ != nullptr) ::dlclose(handle_);
}

DynamicLibrary DynamicLibrary::load(const std::filesystem::path& file, Binding binding) {
    DynamicLibrary library;
    ::dlerror(); // no earlier failure's words
    library.handle_ = ::dlopen(file.c_str(), (binding == Binding::lazy ? RTLD_LAZY : RTLD_NOW) | RTLD_LOCAL);
    if (library.handle_ == nullptr) library.keepLoaderError("cannot be loaded");
    return library;
}

void* DynamicLibrary::symbol(const char* name) noexcept {
    if (handle_ == nullptr || name == nullptr) return nullptr;
    ::dlerror();
    void* address = ::dlsym(handle_, name);
    if (address == nullptr) keepLoaderError("symbol not found");
    return address;
}

bool DynamicLibrary::unload() noexcept {
    if (handle_ == nullptr) return true;
    ::dlerror();
    // The handle is cleared before dlclose, so a failed close is never tried again by the
    // destructor.
    if (::dlclose(std::exchange(handle_, nullptr)) == 0) return true;
    keepLoaderError("cannot be unloaded");
    return false;
}

void* DynamicLibrary::release() noexcept {
    return std::exchange(handle_, nullptr);
}

// Uses fallback when dlerror has no text. A failed string allocation leaves error_ empty instead
// of throwing from a noexcept method.
void DynamicLibrary::keepLoaderError(const char* fallback) noexcept {
    const char* reason = ::dlerror();
    try {
        error_ = reason ? reason : fallback;
    } catch (...) {
        error_.clear();
    }
}

} // namespace kora::platform
