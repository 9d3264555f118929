// A driver candidate is loaded only to look at its exports: lazily bound, local, and
// unloaded straight after. (Loading runs the library's constructors; there is no way
// around that with the dynamic loader.)
#include <dlfcn.h>

#include <memory>
#include <string>

#include "LxP11/DriverList.h"
#include "LxP11/LxP11Codes.h"
#include "component/ComponentLog.h"

namespace {

struct CloseLibrary {
    void operator()(void* handle) const noexcept { dlclose(handle); }
};
using LibraryHandle = std::unique_ptr<void, CloseLibrary>;

constexpr const char* kRequiredExports[] = {"C_GetFunctionList", "C_CreateObject", "C_SignUpdate"};

LibraryHandle loadForInspection(const std::string& path) {
    return LibraryHandle(dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL));
}

} // namespace

int LxXP11_CheckLibrary(const char* fileName) {
    if (fileName == nullptr || *fileName == '\0') return kora::p11::kDriverNotLoadable;
    const std::string name = fileName;
    const bool bare = name.find('/') == std::string::npos;

    LibraryHandle library;
    if (bare) library = loadForInspection(kora::p11::driverDir() + name);
    if (!library) library = loadForInspection(name);
    if (!library) {
        const char* reason = dlerror();
        LX_LOG_ERROR("LoadLibrary '%s' %s", fileName, reason ? reason : "");
        return kora::p11::kDriverNotLoadable;
    }
    for (const char* symbol : kRequiredExports) {
        if (dlsym(library.get(), symbol) == nullptr) {
            LX_LOG_ERROR("Wrong library '%s'", fileName);
            return kora::p11::kArgumentsBad;
        }
    }
    return 0;
}
