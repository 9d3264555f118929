/*
 * Holds a loaded dynamic library and the two entry points looked up in it. load and move
 * assignment first unload whatever is held. unload clears the entry pointers before the library
 * goes, so no pointer into a freed library stays behind. lastError_ takes the library's error
 * text, or "unknown" when that text is empty.
 */
#include "VeltraSession/AdapterModule.h"

#include <utility>

namespace kora::session {

AdapterModule& AdapterModule::operator=(AdapterModule&& other) noexcept {
    if (this != &other) {
        unload();
        library_ = std::move(other.library_);
        // The source's entries are set to null, so it no longer points into the library that now
        // belongs to this module.
        mapEntry_ = std::exchange(other.mapEntry_, nullptr);
        stringEntry_ = std::exchange(other.stringEntry_, nullptr);
        lastError_ = std::move(other.lastError_);
    }
    return *this;
}

bool AdapterModule::load(const std::filesystem::path& file) {
    unload();
    library_ = platform::DynamicLibrary::load(file);
    if (!library_) {
        lastError_ = library_.error().empty() ? "unknown" : library_.error();
        return false;
    }
    return true;
}

void AdapterModule::bindEntries() noexcept {
    if (!library_) return;
    stringEntry_ = library_.function<StringEntry>("callMethod");
    mapEntry_ = library_.function<MapEntry>("callJsonMapMethod");
}

bool AdapterModule::unload() noexcept {
    clearEntries();
    if (library_.unload()) return true;
    lastError_ = library_.error().empty() ? "unknown" : library_.error();
    return false;
}

} // namespace kora::session
