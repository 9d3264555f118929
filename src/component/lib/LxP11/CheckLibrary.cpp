// A driver candidate is looked at in a driver host process of its own, which loads it
// (running its constructors there, not here), reports its exports and ends. In-process
// programs (setDriversInChildProcesses(false)) load it here, lazily bound and unloaded
// straight after.
#include <string>

#include <sys/stat.h>

#include "DriverChild.h"
#include "LxP11/DriverHost.h"
#include "LxP11/DriverList.h"
#include "LxP11/LxP11Codes.h"
#include "component/ComponentLog.h"
#include "platform/DynamicLibrary.h"

namespace {

// The three symbols a candidate must export to pass. checkHere looks each one up itself, while the
// driver host reports them back as a single flag.
constexpr const char* kRequiredExports[] = {"C_GetFunctionList", "C_CreateObject", "C_SignUpdate"};

using kora::platform::DynamicLibrary;

// Lazy binding resolves a function only when it is first called, so a library can be loaded and
// its exports looked at without its other functions being bound.
DynamicLibrary loadForInspection(const std::string& path) {
    return DynamicLibrary::load(path, DynamicLibrary::Binding::lazy);
}

// A bare name is tried first in the driver directory and then as given, which leaves the second
// attempt to the loader's own search. The library is let go of when `library` goes out of scope on
// return.
int checkHere(const std::string& name, bool bare) {
    DynamicLibrary library;
    if (bare) library = loadForInspection(kora::p11::driverDir() + name);
    if (!library) library = loadForInspection(name);
    if (!library) {
        LX_LOG_ERROR("LoadLibrary '%s' %s", name.c_str(), library.error().c_str());
        return kora::p11::kDriverNotLoadable;
    }
    for (const char* symbol : kRequiredExports) {
        if (library.symbol(symbol) == nullptr) {
            LX_LOG_ERROR("Wrong library '%s'", name.c_str());
            return kora::p11::kArgumentsBad;
        }
    }
    return 0;
}

// The path switches to the driver directory only when a file exists there. The DriverChild's
// destructor finishes the host when this function returns.
int checkInHost(const std::string& name, bool bare) {
    std::string path = name;
    struct stat file {};
    if (bare && stat((kora::p11::driverDir() + name).c_str(), &file) == 0)
        path = kora::p11::driverDir() + name;
    kora::p11::DriverChild host(path);
    // Passing false stops after the host's hello, so C_Initialize never runs in the candidate.
    const CK_RV rv = host.ensureStarted(false);
    switch (host.hostStatus()) {
    case kora::p11::wire::HostStatus::notLoadable:
        LX_LOG_ERROR("LoadLibrary '%s' does not load", name.c_str());
        return kora::p11::kDriverNotLoadable;
    case kora::p11::wire::HostStatus::noFunctionList:
        LX_LOG_ERROR("Wrong library '%s'", name.c_str());
        return kora::p11::kArgumentsBad;
    case kora::p11::wire::HostStatus::loaded:
    case kora::p11::wire::HostStatus::badFunctionList:
        break;
    }
    // A host that cannot be started or gives no hello keeps its initial status, loaded, while rv
    // fails; that case is kDriverFailed. A badFunctionList status goes on to the export check
    // instead.
    if (rv != CKR_OK && host.hostStatus() == kora::p11::wire::HostStatus::loaded)
        return kora::p11::kDriverFailed;
    if (!host.hasRequiredExports()) {
        LX_LOG_ERROR("Wrong library '%s'", name.c_str());
        return kora::p11::kArgumentsBad;
    }
    return 0;
}

} // namespace

int LxXP11_CheckLibrary(const char* fileName) {
    // A null or empty name is not loadable, and no load is attempted.
    if (fileName == nullptr || *fileName == '\0') return kora::p11::kDriverNotLoadable;
    const std::string name = fileName;
    // Any '/' makes the name a path that is used as it stands.
    const bool bare = name.find('/') == std::string::npos;
    return kora::p11::driversInChildProcesses() ? checkInHost(name, bare) : checkHere(name, bare);
}
