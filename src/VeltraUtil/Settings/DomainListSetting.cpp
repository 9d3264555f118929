#include "VeltraUtil/DomainListSetting.h"

#include <sys/stat.h>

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

bool isTrustedSettingsFile(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        logWarning("Domain list file is not owned and guarded by root, ignored: ", path.c_str());
        return false;
    }
    return true;
}

} // namespace

std::string domainListSettingPath(const char* fileName) {
    return (platform::sysconfDir() / "koraveltra" / (fileName ? fileName : "")).string();
}

std::string readDomainListSetting(const char* fileName, const char* builtInDefault) {
    const std::string fallback = builtInDefault ? builtInDefault : "";
    if (fileName == nullptr) return fallback;
    const std::string path = domainListSettingPath(fileName);
    if (platform::probeFile(path) != platform::FilePresence::present || !isTrustedSettingsFile(path))
        return fallback;
    const auto content = platform::readWholeFile(path);
    if (!content) return fallback;
    const std::string list = firstLineTrimmed(*content);
    if (list.empty()) return fallback;
    logNormal("Domain list from setting file: ", path.c_str());
    return list;
}

} // namespace kora
