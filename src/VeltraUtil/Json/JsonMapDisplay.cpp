// displayJsonMap: the record in the log, with secrets shown as asterisks. The stored
// (still wrapped) values are shown, never decoded ones.
#include <string>

#include "VeltraUtil/Log.h"
#include "Json/JsonMapInternal.h"

namespace {

constexpr const char* kDisplayTitle = "= DISPLAY PARAMETER";

// Parts of key names whose values never reach the log: PINs and passwords, and what the
// pages hand over to sign, encrypt, decrypt or keep (sData, strData, srcData, strCipher,
// base64String, bstrXML and the other XML texts and templates). The names of files that
// hold such data (bstrXMLFilePath) are no secret and stay visible.
constexpr const char* kCredentialKeyParts[] = {"pin", "pw", "pass"};
constexpr const char* kDataKeyParts[] = {"data", "cipher", "plain", "base64", "xml", "template"};

bool containsAny(const std::string& text, const auto& parts) {
    for (const char* part : parts) {
        if (text.find(part) != std::string::npos) return true;
    }
    return false;
}

// Keys of secrets and data are masked; the system's own "Veltra" keys are not, except
// the page's shared secret, which would unlock every encrypted value beside it.
bool isSecretKey(const std::string& lowerKey) {
    if (lowerKey == "veltra_share_secret") return true;
    if (lowerKey.find("veltra") != std::string::npos) return false;
    // "value": the text the value store keeps for a page
    if (lowerKey == "value" || containsAny(lowerKey, kCredentialKeyParts)) return true;
    return containsAny(lowerKey, kDataKeyParts) && lowerKey.find("path") == std::string::npos;
}

void displayEntry(const JsonMap& map, const JsonMapEntry& entry) {
    const std::string key = entry.key ? entry.key : "";
    const std::string label = key + ": ";
    if (entry.value == nullptr) {
        logNormal(label.c_str(), entry.binaryValue ? "[binary_value]" : "[empty]");
        return;
    }
    std::string lowerKey = key;
    for (char& c : lowerKey)
        c = static_cast<char>(kora::json::foldAscii(static_cast<unsigned char>(c)));
    const bool masked = isSecretKey(lowerKey) || (lowerKey.find("veltra") == std::string::npos &&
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
