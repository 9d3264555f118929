/*
 * Reports whether a status-notifier host is available by opening a fresh user session-bus
 * connection, asking the bus daemon whether the watcher name has an owner, then reading the
 * watcher's IsStatusNotifierHostRegistered property. Each failing step gives its own result: no
 * bus, no watcher or no host. BusClose flushes and closes the connection on every return path.
 */
#include "VeltraUtil/StatusNotifierHost.h"

#include <cstdint>
#include <memory>

#include <systemd/sd-bus.h>

namespace kora {
namespace {

constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// A one-second limit, in microseconds, on each method call, so an unresponsive watcher cannot
// block the caller indefinitely.
constexpr std::uint64_t kCallTimeoutUs = 1'000'000;

struct BusClose {
    void operator()(sd_bus* bus) const noexcept { sd_bus_flush_close_unref(bus); }
};

} // namespace

StatusNotifierHost findStatusNotifierHost() noexcept {
    sd_bus* opened = nullptr;
    if (sd_bus_open_user(&opened) < 0 || opened == nullptr) return StatusNotifierHost::noSessionBus;
    const std::unique_ptr<sd_bus, BusClose> bus(opened);
    sd_bus_set_method_call_timeout(bus.get(), kCallTimeoutUs);

    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int owned = 0;
    const int asked =
        sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", &error, &reply, "s", kStatusNotifierWatcher);
    // Freeing the error after each call resets it to empty, so the same struct can be reused for
    // the property read below.
    sd_bus_error_free(&error);
    if (asked < 0) return StatusNotifierHost::noSessionBus;
    const int read = sd_bus_message_read(reply, "b", &owned);
    sd_bus_message_unref(reply);
    if (read < 0 || owned == 0) return StatusNotifierHost::noWatcher;

    int registered = 0;
    const int got =
        sd_bus_get_property_trivial(bus.get(), kStatusNotifierWatcher, kWatcherPath, kStatusNotifierWatcher,
                                    "IsStatusNotifierHostRegistered", &error, 'b', &registered);
    sd_bus_error_free(&error);
    return got >= 0 && registered != 0 ? StatusNotifierHost::present : StatusNotifierHost::noHost;
}

} // namespace kora
