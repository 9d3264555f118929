#pragma once
// Whether the user's desktop shows StatusNotifierItem tray icons: a watcher owns its name
// on the session bus and says a host (the panel that draws the icons) is registered.
// Without one the tray monitor falls back to an old-style X11 tray icon, and the
// self-check tells the user what to install. (In the VeltraMessage library, with the other
// bus clients.)

namespace kora {

inline constexpr const char* kStatusNotifierWatcher = "org.kde.StatusNotifierWatcher";

enum class StatusNotifierHost {
    present,      // icons are shown
    noHost,       // a watcher runs, but no panel registered with it
    noWatcher,    // nobody owns the watcher's name
    noSessionBus, // no session bus to ask
};

// Asks the session bus (DBUS_SESSION_BUS_ADDRESS, else the runtime folder's bus) with a
// short time-out; never starts a watcher by bus activation.
[[nodiscard]] StatusNotifierHost findStatusNotifierHost() noexcept;

} // namespace kora
