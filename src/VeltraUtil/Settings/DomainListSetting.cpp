#include "VeltraUtil/DomainListSetting.h"

#include "VeltraUtil/Log.h"
#include "platform/Files.h"
#include "platform/Folders.h"

namespace kora {
namespace {

// Only the first line counts; blanks around it and a line end are dropped.
std::string firstLineTrimmed(const std::string& content) {
    std::string line = content.substr(0, content.find('\n'));
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = line.find_last_not_of(" \t\r");
    return line.substr(first, last - first + 1);
}

} // namespace

std::string domainListSettingPath(const char* fileName) {
    return (platform::sysconfDir() / "koraveltra" / (fileName ? fileName : "")).string();
}

std::string readDomainListSetting(const char* fileName, const char* builtInDefault) {
    const std::string fallback = builtInDefault ? builtInDefault : "";
    if (fileName == nullptr) return fallback;
    const std::string path = domainListSettingPath(fileName);
    // The list decides which sites may use the card: only root may have written it.
    std::string refusal;
    const auto content = platform::readTrustedSettingsFile(path, &refusal, platform::SettingsOwner::rootOnly);
    if (!content) {
        if (!refusal.empty())
            logWarning("Domain list file is not owned and guarded by root, ignored: ",
                       (path + " (" + refusal + ")").c_str());
        return fallback;
    }
    const std::string list = firstLineTrimmed(*content);
    if (list.empty()) return fallback;
    logNormal("Domain list from setting file: ", path.c_str());
    return list;
}

} // namespace kora
