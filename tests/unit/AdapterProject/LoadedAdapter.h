#pragma once
// The built adapter library, loaded as the service loads it, with the class registry
// beside the built programs.
#include <dlfcn.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "VeltraUtil/JsonMap.h"

namespace kora::test {

class LoadedAdapter {
public:
    using CallMethod = const char* (*)(const char*);
    using CallJsonMapMethod = const char* (*)(const JsonMap*, const char*);

    LoadedAdapter() {
        ::setenv("KORAVELTRA_COM_REGISTRY", KV_TEST_PROGRAM_DIR "/com-classes.reg", 1);
        library_.reset(dlopen(KV_TEST_PROGRAM_DIR "/Kora/KoraLxGPKICryptATLADPT.so", RTLD_NOW | RTLD_LOCAL));
        if (!library_) return;
        callMethod = reinterpret_cast<CallMethod>(dlsym(library_.get(), "callMethod"));
        callJsonMapMethod = reinterpret_cast<CallJsonMapMethod>(dlsym(library_.get(), "callJsonMapMethod"));
    }

    bool loaded() const { return library_ && callMethod && callJsonMapMethod; }
    void* handle() const { return library_.get(); }

    // The answer of callMethod as text ("<null>" for a null answer, which must not happen).
    std::string call(const std::string& json) const {
        const char* answer = callMethod(json.c_str());
        return answer ? answer : "<null>";
    }

    CallMethod callMethod = nullptr;
    CallJsonMapMethod callJsonMapMethod = nullptr;

private:
    struct CloseLibrary {
        void operator()(void* handle) const noexcept { dlclose(handle); }
    };
    std::unique_ptr<void, CloseLibrary> library_;
};

} // namespace kora::test
