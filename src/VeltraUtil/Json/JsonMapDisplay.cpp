// displayJsonMap: the record in the log, with secrets shown as asterisks. The stored
// (still wrapped) values are shown, never decoded ones.
#include <string>

#include "VeltraUtil/Log.h"
#include "Json/JsonMapInternal.h"

namespace {

constexpr const char* kDisplayTitle = "= DISPLAY PARAMETER";

// Keys that name PINs and passwords are masked; the system's own "Veltra" keys are not,
// except the page's shared secret, which would unlock every encrypted value beside it.
bool isSecretKey(const std::string& lowerKeyLabel) {
    if (lowerKeyLabel == "veltra_share_secret: ") return true;
    if (lowerKeyLabel.find("veltra") != std::string::npos) return false;
    return lowerKeyLabel.find("pin") != std::string::npos || lowerKeyLabel.find("pw") != std::string::npos ||
           lowerKeyLabel.find("pass") != std::string::npos;
}

void displayEntry(const JsonMap& map, const JsonMapEntry& entry) {
    const std::string key = entry.key ? entry.key : "";
    const std::string label = key + ": ";
    if (entry.value == nullptr) {
        logNormal(label.c_str(), entry.binaryValue ? "[binary_value]" : "[empty]");
        return;
    }
    std::string lowerLabel = label;
    for (char& c : lowerLabel)
        c = static_cast<char>(kora::json::foldAscii(static_cast<unsigned char>(c)));
    const bool masked = isSecretKey(lowerLabel) || (lowerLabel.find("veltra") == std::string::npos &&
                                                    getJsonMapBool(&map, (key + kJsonHideSuffix).c_str()));
    if (!masked) {
        logNormal(label.c_str(), entry.value);
        return;
    }
    const std::string stars(std::char_traits<char>::length(entry.value), '*');
    logNormal(label.c_str(), stars.c_str());
}

} // namespace

void displayJsonMap(const JsonMap* map) {
    if (!isLogEnabled()) return;
    if (map == nullptr) {
        KV_LOG_NULL_PARAMETER("inputVeltraJson");
        return;
    }
    try {
        logNormal(kDisplayTitle, " ===== start =====");
        const int count = kora::json::usedEntries(*map);
        for (int i = 0; i < count; ++i)
            displayEntry(*map, map->entries[i]);
        logNormal(kDisplayTitle, " ===== end =====");
    } catch (...) {
        KV_LOG_ALLOCATION_FAILURE();
    }
}
