/*
 * Lists the desktop's top-level X11 windows, reads each one's owning process id and title, asks
 * for a window to be kept above the others, and checks for a system tray, all through libX11
 * loaded at run time. `open` checks DISPLAY, loads the library through `xlib()`, installs a
 * process-wide error handler once, opens the display and interns every atom into a `Connection`.
 * The other methods then use that connection's display and atoms. `Connection::cardinals` reads
 * 32-bit window properties, and `PropertyData` frees what Xlib hands back. `isProcessOrDescendant`
 * walks parent ids in /proc.
 */
#include "platform/TopLevelWindows.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform/DynamicLibrary.h"

namespace kora::platform {

namespace {

// The X library is loaded on the first request that asks for window raising, not with
// the program: most calls never need it, and the service's idle memory stays small.
// Once loaded it stays for the life of the process.
#define KV_XLIB_CALLS(X)                                                                                               \
    X(XOpenDisplay) X(XCloseDisplay) X(XInternAtom) X(XGetWindowProperty) X(XFree) X(XQueryTree) X(XFetchName)         \
    X(XSendEvent) X(XRaiseWindow) X(XFlush) X(XSetErrorHandler) X(XGetSelectionOwner)

// Holds one pointer per name in KV_XLIB_CALLS, each typed from Xlib's own declaration, so a call
// through it checks its arguments like a direct call. A name that fails to bind keeps a null
// pointer and overwrites `error`, so `error` holds the message of the last failure and is empty
// only when every name bound.
struct Xlib {
#define KV_XLIB_POINTER(name) decltype(&::name) name = nullptr;
    KV_XLIB_CALLS(KV_XLIB_POINTER)
#undef KV_XLIB_POINTER
    std::string error;
};

// Both statics are initialised once, on the first call, under the language's thread-safe static
// initialisation. The library is static so its handle, and with it every bound pointer, lives
// until the process ends. A failed load returns an Xlib whose pointers are all null, so callers
// must check `error` first, as `open` does.
const Xlib& xlib() {
    static DynamicLibrary library;
    static const Xlib calls = [] {
        Xlib loaded;
        library = DynamicLibrary::load("libX11.so.6");
        if (!library) {
            loaded.error = library.error();
            return loaded;
        }
#define KV_XLIB_BIND(name)                                                                                              \
    loaded.name = library.function<decltype(&::name)>(#name);                                                          \
    if (loaded.name == nullptr) loaded.error = library.error();
        KV_XLIB_CALLS(KV_XLIB_BIND)
#undef KV_XLIB_BIND
        return loaded;
    }();
    return calls;
}

// `titleOf` asks for kMaxTitle / 4 + 1 = 128 units of 32 bits, which is 512 bytes, and then trims
// to 511.
constexpr std::size_t kMaxTitle = 511;
constexpr long kStateAdd = 1;            // _NET_WM_STATE_ADD
constexpr long kSourceApplication = 1;   // a request from a normal application

// Windows come and go while they are listed; an error about one that vanished must not
// end the process (Xlib's default handler exits).
int ignoreErrors(Display*, XErrorEvent*) {
    return 0;
}

// Frees the buffer XGetWindowProperty allocates on every return path, the early ones included. It
// is only reached after `open` succeeded, so `xlib()` is already loaded.
struct PropertyData {
    unsigned char* data = nullptr;
    ~PropertyData() {
        if (data != nullptr) xlib().XFree(data);
    }
};

} // namespace

// Owns the display and the atoms `open` interns. Closing the display in the destructor ends every
// use of those atoms with it.
struct TopLevelWindows::Connection {
    Display* display = nullptr;
    Atom clientList = None, wmPid = None, wmName = None, utf8 = None, wmState = None, stateAbove = None,
         supportingCheck = None;
    ~Connection() {
        if (display != nullptr) xlib().XCloseDisplay(display);
    }

    // A property of the window as 32-bit items (Xlib hands them out as longs).
    std::vector<unsigned long> cardinals(Window window, Atom property, Atom type) const {
        Atom actualType = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        PropertyData value;
        // The length argument counts 32-bit units, so up to 1 << 20 of them are read. An absent
        // property or a type other than `type` comes back with format 0 or no data, and both give
        // an empty vector.
        if (xlib().XGetWindowProperty(display, window, property, 0, 1 << 20, False, type, &actualType, &format, &count,
                               &after, &value.data) != Success ||
            format != 32 || value.data == nullptr)
            return {};
        const auto* items = reinterpret_cast<const unsigned long*>(value.data);
        return std::vector<unsigned long>(items, items + count);
    }
    bool managerRuns() const {
        // A manager that follows the extended hints puts its check window's id on the root. A
        // missing or zero id is taken to mean that no such manager runs. The check window itself
        // is not read back.
        const auto check = cardinals(DefaultRootWindow(display), supportingCheck, XA_WINDOW);
        return !check.empty() && check.front() != None;
    }
};

// DISPLAY is checked before `xlib()` is first called, so a process without a display never loads
// libX11.
std::unique_ptr<TopLevelWindows> TopLevelWindows::open(std::string& whyNot) {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') {
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        whyNot = wayland != nullptr && *wayland != '\0' ? "Wayland without an X display" : "no DISPLAY";
        return nullptr;
    }
    if (!xlib().error.empty()) {
        whyNot = "the X library cannot be loaded: " + xlib().error;
        return nullptr;
    }
    static std::once_flag errorHandler;
    // The handler is global to the process in Xlib, so it is installed once, however many
    // connections are opened, and before any display exists.
    std::call_once(errorHandler, [] { xlib().XSetErrorHandler(ignoreErrors); });
    auto connection = std::make_unique<Connection>();
    // A null name makes Xlib read DISPLAY itself, the same value checked above.
    connection->display = xlib().XOpenDisplay(nullptr);
    if (connection->display == nullptr) {
        whyNot = std::string("cannot open display ") + name;
        return nullptr;
    }
    Display* d = connection->display;
    // Passing False makes the server create any atom that is missing, so on a live connection none
    // of these is None.
    connection->clientList = xlib().XInternAtom(d, "_NET_CLIENT_LIST", False);
    connection->wmPid = xlib().XInternAtom(d, "_NET_WM_PID", False);
    connection->wmName = xlib().XInternAtom(d, "_NET_WM_NAME", False);
    connection->utf8 = xlib().XInternAtom(d, "UTF8_STRING", False);
    connection->wmState = xlib().XInternAtom(d, "_NET_WM_STATE", False);
    connection->stateAbove = xlib().XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
    connection->supportingCheck = xlib().XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    // The constructor is private, which make_unique cannot reach.
    return std::unique_ptr<TopLevelWindows>(new TopLevelWindows(std::move(connection)));
}

TopLevelWindows::TopLevelWindows(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}

TopLevelWindows::~TopLevelWindows() = default;

// WindowId is 64 bits wide, so every Window value fits. The XQueryTree fallback returns every
// child of the root, mapped or not. A failed query gives an empty list.
std::vector<WindowId> TopLevelWindows::list() {
    Display* d = connection_->display;
    const Window root = DefaultRootWindow(d);
    const auto clients = connection_->cardinals(root, connection_->clientList, XA_WINDOW);
    if (!clients.empty()) return std::vector<WindowId>(clients.begin(), clients.end());
    Window rootReturn = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<WindowId> windows;
    if (xlib().XQueryTree(d, root, &rootReturn, &parent, &children, &count) != 0 && children != nullptr) {
        windows.assign(children, children + count);
        xlib().XFree(children);
    }
    return windows;
}

pid_t TopLevelWindows::ownerOf(WindowId window) {
    const auto pid = connection_->cardinals(static_cast<Window>(window), connection_->wmPid, XA_CARDINAL);
    // 0 covers both a window that never set _NET_WM_PID and one that has vanished, since the error
    // handler hides the failure.
    return pid.empty() ? 0 : static_cast<pid_t>(pid.front());
}

std::string TopLevelWindows::titleOf(WindowId window) {
    Display* d = connection_->display;
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    PropertyData value;
    std::string title;
    // Requests at most 512 bytes of UTF8_STRING data. When _NET_WM_NAME is absent or of another
    // type, the format is not 8, and WM_NAME is read whole through XFetchName.
    if (xlib().XGetWindowProperty(d, static_cast<Window>(window), connection_->wmName, 0, kMaxTitle / 4 + 1, False,
                           connection_->utf8, &actualType, &format, &count, &after, &value.data) == Success &&
        format == 8 && value.data != nullptr) {
        title.assign(reinterpret_cast<const char*>(value.data), count);
    } else {
        char* name = nullptr;
        if (xlib().XFetchName(d, static_cast<Window>(window), &name) != 0 && name != nullptr) {
            title = name;
            xlib().XFree(name);
        }
    }
    // Counts bytes, not characters. For example, a 600-byte WM_NAME or _NET_WM_NAME (fetched as
    // 512 bytes) both end as 511 bytes.
    if (title.size() > kMaxTitle) title.resize(kMaxTitle);
    return title;
}

void TopLevelWindows::makeTopmost(WindowId window) {
    Display* d = connection_->display;
    const Window root = DefaultRootWindow(d);
    // The extended hints ask for a state change to be sent to the root with both substructure
    // masks, so that the manager receives it. data.l[2] = 0 names no second state. Without a
    // manager, XRaiseWindow only restacks the window once and does not keep it above.
    if (connection_->managerRuns()) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = static_cast<Window>(window);
        event.xclient.message_type = connection_->wmState;
        event.xclient.format = 32;
        event.xclient.data.l[0] = kStateAdd;
        event.xclient.data.l[1] = static_cast<long>(connection_->stateAbove);
        event.xclient.data.l[2] = 0;
        event.xclient.data.l[3] = kSourceApplication;
        xlib().XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
        xlib().XRaiseWindow(d, static_cast<Window>(window));
    }
    // Sends the queued request without waiting for a reply. Errors about a vanished window go to
    // `ignoreErrors`.
    xlib().XFlush(d);
}

bool TopLevelWindows::systemTrayRuns() {
    Display* display = connection_->display;
    // On screen 0, for example, this gives "_NET_SYSTEM_TRAY_S0".
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
    const Atom selection = xlib().XInternAtom(display, name.c_str(), False);
    return selection != None && xlib().XGetSelectionOwner(display, selection) != None;
}

// Walks at most 64 parent links and stops at pid 1 or below. For example, with 500's parent 400
// and 400's parent 1: asking for ancestor 400 finds 400 on the second step. Asking for ancestor 1
// leaves the loop at 1, and the final check returns true. A missing /proc entry reads as empty
// text and gives false.
bool isProcessOrDescendant(pid_t process, pid_t ancestor) {
    for (int depth = 0; process > 1 && depth < 64; ++depth) {
        if (process == ancestor) return true;
        std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
        const auto close = text.rfind(')');
        if (close == std::string::npos) return false;
        char state = 0;
        int parent = 0;
        // The state letter comes first after the name, then the parent id.
        if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) != 2) return false;
        process = parent;
    }
    return process == ancestor;
}

} // namespace kora::platform
