/*
 * Keeps the process-wide choice of folder and file name for the Cryptoki driver library, plus a
 * reader slot index, and turns the folder and name into the ordered list of paths to try. All
 * settings live in one struct built on first use and guarded by its own mutex, and each getter or
 * setter locks it for a single read or write. driverList reads the folder and the name through two
 * separate locked calls. resetDriverSettings returns every field to its default.
 */
#include "LxP11/DriverList.h"

#include <mutex>

#include "platform/Folders.h"

namespace kora::p11 {
namespace {

// Folders and names longer than this are cut to their first 259 characters; a slash is added after
// the cut, so a stored folder can reach 260.
constexpr std::size_t kMaxNameLength = 259;

// folderSet tells a folder the caller chose, even an empty one, apart from the platform default.
// After setDriverDir("") the folder stays empty and every candidate is a bare name.
struct DriverSettings {
    std::mutex mutex;
    std::string folder;
    bool folderSet = false;
    std::string name;
    int slotIndex = 0;
};

// A function-local static, so the settings exist on first use whatever order the files' statics
// are set up in.
DriverSettings& settings() {
    static DriverSettings s;
    return s;
}

// Adds a slash only when one is missing, so "a/b" and "a/b/" both give "a/b/"; an empty folder
// stays empty instead of becoming the root.
std::string withTrailingSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder.push_back('/');
    return folder;
}

} // namespace

// driverList keeps this order when no name has been set.
const std::vector<std::string>& defaultDriverNames() {
    static const std::vector<std::string> names = {
        "idoPKCS.so",           "HiCOSPKCS11_V303.so", "HiCOSPKCS11_V303_.so", "HiCOSPKCS11_V302.so",
        "HiCOSPKCS11_V302_.so", "HiCOSPKCS11_V301.so", "HiCOSPKCS11_V219.so",  "HiCOSPKCS11_V217.so",
        "HiCOSPKCS11_V217_.so", "HiCOSPKCS11.so",      "opensc-pkcs11.so",
    };
    return names;
}

// Without a chosen folder, the platform's Cryptoki folder is asked for again on every call; it is
// not stored.
std::string driverDir() {
    auto& s = settings();
    std::lock_guard guard(s.mutex);
    if (!s.folderSet) return withTrailingSlash(platform::pkcs11Dir().string());
    return s.folder;
}

void setDriverDir(const std::string& folder) {
    auto& s = settings();
    std::lock_guard guard(s.mutex);
    s.folder = withTrailingSlash(folder.substr(0, kMaxNameLength));
    s.folderSet = true;
}

std::string driverName() {
    auto& s = settings();
    std::lock_guard guard(s.mutex);
    return s.name;
}

void setDriverName(const std::string& name) {
    auto& s = settings();
    std::lock_guard guard(s.mutex);
    s.name = name.substr(0, kMaxNameLength);
}

void resetDriverSettings() {
    auto& s = settings();
    std::lock_guard guard(s.mutex);
    s.folder.clear();
    s.folderSet = false;
    s.name.clear();
    s.slotIndex = 0;
}

void setReaderSlotIndex(int index) {
    auto& s = settings();
    std::lock_guard guard(s.mutex);
    // Negative indexes are clamped to 0.
    s.slotIndex = index < 0 ? 0 : index;
}

int readerSlotIndex() {
    auto& s = settings();
    std::lock_guard guard(s.mutex);
    return s.slotIndex;
}

// Each name gives two candidates: the folder path first, then the bare name. A chosen name
// replaces the defaults entirely, so the list has 2 entries; without one, the eleven defaults give
// 22.
std::vector<std::string> driverList() {
    const std::string folder = driverDir();
    const std::string chosen = driverName();
    std::vector<std::string> list;
    const auto addCandidates = [&](const std::string& name) {
        list.push_back(folder + name);
        list.push_back(name);
    };
    if (!chosen.empty()) {
        addCandidates(chosen);
    } else {
        for (const auto& name : defaultDriverNames())
            addCandidates(name);
    }
    return list;
}

} // namespace kora::p11
