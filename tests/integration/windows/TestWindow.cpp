// kv_test_window TITLE COUNT MILLISECONDS: maps COUNT top-level windows titled TITLE
// (with _NET_WM_PID set, as toolkits do), keeps them for the time and exits with 0 when
// the window manager put the first one above the others (_NET_WM_STATE_ABOVE), 1 when
// not. For the window-raising tests.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

// Exit codes 2 and 3 mark wrong arguments and a missing display, apart from the 0 and 1 of the
// answer.
int main(int argc, char** argv) {
    if (argc != 4) return 2;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return 3;
    const int count = std::atoi(argv[2]);
    const Atom wmPid = XInternAtom(display, "_NET_WM_PID", False);
    const Atom wmName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    // Format-32 properties are passed to Xlib as arrays of long, so the pid is widened to unsigned
    // long before its address is taken.
    const unsigned long pid = static_cast<unsigned long>(getpid());
    std::vector<Window> windows;
    for (int i = 0; i < count; ++i) {
        // Positions step by one pixel and wrap every 50 windows: window 53 sits at 13,13.
        const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 10 + i % 50, 10 + i % 50, 200,
                                                  80, 0, 0, 0xffffff);
        XStoreName(display, window, argv[1]);
        XChangeProperty(display, window, wmName, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(argv[1]), static_cast<int>(std::strlen(argv[1])));
        XChangeProperty(display, window, wmPid, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
        XMapWindow(display, window);
        windows.push_back(window);
    }
    // XSync sends the create and map requests and waits for the server, so the windows exist
    // before the pause in which the window manager acts on them.
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[3])));

    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom above = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    bool isAbove = false;
    // Only the first window's _NET_WM_STATE is read, up to 64 atoms; a state without the ABOVE
    // atom gives exit code 1.
    if (!windows.empty() && XGetWindowProperty(display, windows.front(), state, 0, 64, False, XA_ATOM, &type, &format,
                                               &items, &after, &data) == Success && data != nullptr) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < items; ++i) isAbove = isAbove || atoms[i] == above;
        XFree(data);
    }
    XCloseDisplay(display);
    return isAbove ? 0 : 1;
}
