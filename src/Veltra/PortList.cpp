/*
 * Picks the three listening ports: KORAVELTRA_PORTS when it parses, otherwise kBuiltInPortList; a
 * rejected override is logged.
 */
#include "Veltra/PortList.h"

#include <cstdio>
#include <cstdlib>

#include "VeltraUtil/Log.h"

namespace kora::veltra {

std::optional<PortList> parsePortList(const char* text) {
    if (text == nullptr) return std::nullopt;
    PortList ports{};
    // Needs the literal "port=" and then three integers, each 1 to 65535; text after the third is
    // not checked.
    if (std::sscanf(text, "port=%d %d %d", &ports[0], &ports[1], &ports[2]) != 3) return std::nullopt;
    for (const int port : ports)
        if (port < 1 || port > 65535) return std::nullopt;
    return ports;
}

PortList servicePorts() {
    if (const char* override = std::getenv("KORAVELTRA_PORTS")) {
        if (auto ports = parsePortList(override)) return *ports;
        logWarning("Ignored port list: ", override);
    }
    return *parsePortList(kBuiltInPortList);
}

} // namespace kora::veltra
