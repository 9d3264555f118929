// Well-known folders, the copy path, the file-presence test and the text-file reader.
#include <cstdio>
#include <mutex>

#include "VeltraUtil/HeapText.h"
#include "VeltraUtil/Log.h"
#include "VeltraUtil/Tool.h"
#include "platform/Files.h"
#include "platform/Folders.h"

namespace {

// The last result of getCopyPath, shared by every thread.
struct CopyPath {
    std::mutex mutex;
    std::string path;
};

CopyPath& copyPath() {
    static CopyPath shared;
    return shared;
}

} // namespace

std::string getUserTempPath() {
    std::string folder = kora::platform::userTempDir();
    if (folder.empty()) {
        std::printf("[ERROR] %s extract user temp folder fail at line %d in %s\n", "getUserTempPath", __LINE__,
                    kora::log::baseName(__FILE__));
        std::fflush(stdout);
    }
    return folder;
}

std::string getExeFolder() { return kora::platform::programFolder().string(); }

std::string getCopyPath(const char* subFolder) {
    // The machine's application-data folder; callers name the program's folder under it.
    std::string path = kora::platform::dataRoot().string();
    if (path.empty()) {
        logError("Get copy path: ", "Fail");
    } else if (subFolder != nullptr && *subFolder != '\0') {
        if (path.back() != '/') path += '/';
        path += subFolder;
    }
    auto& shared = copyPath();
    std::lock_guard guard(shared.mutex);
    shared.path = path;
    return path;
}

std::string lastCopyPath() {
    auto& shared = copyPath();
    std::lock_guard guard(shared.mutex);
    return shared.path;
}

bool fileIsPresent(const char* inputFileName) {
    if (inputFileName == nullptr) {
        KV_LOG_NULL_PARAMETER("inputFileName");
        return false;
    }
    // A path that cannot be examined for another reason than its absence counts as present.
    return kora::platform::probeFile(inputFileName) != kora::platform::FilePresence::absent;
}

char* readTextFile(const char* inputPath) {
    if (inputPath == nullptr) {
        logWarning("inputPath is null", "");
        return nullptr;
    }
    const auto content = kora::platform::readWholeFile(inputPath);
    if (!content) {
        logWarning("Read file pointer is null", "");
        return nullptr;
    }
    char* text = kora::copyText(*content);
    if (text == nullptr) KV_LOG_ALLOCATION_FAILURE();
    return text;
}
