// The thread-start hook of the programs that write crash dumps: their pthread_create,
// which every thread of the process goes through (std::thread, the listeners' threads of
// libmicrohttpd, the libraries' own), runs the thread's function under a
// ThreadSignalStack, so a stack overflow on any thread still reaches the crash handler.
// Linked into the program itself (an object, never a library): the program's definition
// comes first when the libraries' calls are bound, and the system's one is next.
#include <cerrno>
#include <new>

#include <dlfcn.h>
#include <pthread.h>

#include "Veltra/CrashHandlers.h"

namespace {

using CreateFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

struct Launch {
    void* (*start)(void*);
    void* argument;
};

void* startWithSignalStack(void* raw) {
    const Launch launch = *static_cast<Launch*>(raw);
    delete static_cast<Launch*>(raw);
    // Released when the function returns, and when the thread ends by pthread_exit or
    // cancellation (both unwind this frame).
    const kora::crash::ThreadSignalStack stack;
    return launch.start(launch.argument);
}

CreateFunction systemCreate() {
    static const auto create = reinterpret_cast<CreateFunction>(dlsym(RTLD_NEXT, "pthread_create"));
    return create;
}

} // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) noexcept {
    const CreateFunction create = systemCreate();
    if (create == nullptr) return EAGAIN;
    auto* launch = new (std::nothrow) Launch{start, argument};
    if (launch == nullptr) return EAGAIN;
    const int result = create(thread, attributes, startWithSignalStack, launch);
    if (result != 0) delete launch;
    return result;
}
