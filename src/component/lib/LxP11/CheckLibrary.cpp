// A driver candidate is loaded only to look at its exports: lazily bound, local, and
// unloaded straight after. (Loading runs the library's constructors; there is no way
// around that with the dynamic loader.)
#include <string>

#include "LxP11/DriverList.h"
#include "LxP11/LxP11Codes.h"
#include "component/ComponentLog.h"
#include "platform/DynamicLibrary.h"

namespace {

constexpr const char* kRequiredExports[] = {"C_GetFunctionList", "C_CreateObject", "C_SignUpdate"};

using kora::platform::DynamicLibrary;

DynamicLibrary loadForInspection(const std::string& path) {
    return DynamicLibrary::load(path, DynamicLibrary::Binding::lazy);
}

} // namespace

int LxXP11_CheckLibrary(const char* fileName) {
    if (fileName == nullptr || *fileName == '\0') return kora::p11::kDriverNotLoadable;
    const std::string name = fileName;
    const bool bare = name.find('/') == std::string::npos;

    DynamicLibrary library;
    if (bare) library = loadForInspection(kora::p11::driverDir() + name);
    if (!library) library = loadForInspection(name);
    if (!library) {
        LX_LOG_ERROR("LoadLibrary '%s' %s", fileName, library.error().c_str());
        return kora::p11::kDriverNotLoadable;
    }
    for (const char* symbol : kRequiredExports) {
        if (library.symbol(symbol) == nullptr) {
            LX_LOG_ERROR("Wrong library '%s'", fileName);
            return kora::p11::kArgumentsBad;
        }
    }
    return 0;
}
