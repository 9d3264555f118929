// A small adapter for the service tests. It keeps the adapter contract (the answer text
// belongs to the adapter until its next call and is never null) and offers the three
// handshake functions plus two test functions:
//   "TestEcho"  answers the request's "text" value (empty when absent);
//   "TestSleep" sleeps "ms" milliseconds (at most 5000) and answers "slept";
//   "TestOpenWindow" runs the test window program as a child (with KV_TEST_WINDOW_PROGRAM):
//               "count" windows titled "title" for "ms" milliseconds; answers "shown above"
//               when the first was kept above the others, else "shown".
// Component functions refuse with 61908 until "Veltra_Unlock" accepted the caller's origin.
//
// Variants are built from this one file by compile definitions:
//   KV_TEST_EXPORT_MAP_ENTRY     callJsonMapMethod is exported
//   KV_TEST_EXPORT_STRING_ENTRY  callMethod is exported
//   KV_TEST_VERSION_ANSWER       the text "Veltra_GetVersion" answers
//   KV_TEST_UNLOCK_REFUSED       "Veltra_Unlock" refuses every origin
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <strings.h>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "VeltraUtil/HeapText.h"
#include "VeltraUtil/JsonMap.h"
#include "VeltraUtil/checkURL.h"

#ifndef KV_TEST_VERSION_ANSWER
#define KV_TEST_VERSION_ANSWER "1.0.0.7"
#endif

namespace {

constexpr const char* kAllowedDomains = "localhost;127.0.0.1;example.org";
constexpr const char* kSuccess = "0";
constexpr const char* kNoSuchFunction = "61005";
constexpr const char* kNotUnlocked = "61908";
constexpr long kLongestSleepMs = 5000;

constexpr int kReleaseIndex = -3;
constexpr int kUnlockIndex = -2;
constexpr int kVersionIndex = -1;

// The answer of the last call; what the exports hand out.
std::string adapterAnswer;
bool unlocked = false;

std::string valueOf(const JsonMap* request, const char* key) {
    const kora::HeapText value(getJsonMapValue(request, key));
    return value ? value.get() : "";
}

bool hasKey(const JsonMap* request, const char* key) {
    return kora::HeapText(getJsonMapValue(request, key)) != nullptr;
}

bool sameName(const char* name, const char* expected) {
    return strcasecmp(name, expected) == 0;
}

std::string unlockFor(const JsonMap* request) {
#ifdef KV_TEST_UNLOCK_REFUSED
    (void)request;
    unlocked = false;
#else
    const std::string origin = valueOf(request, "url");
    setUnlockURL(kAllowedDomains);
    unlock(origin.c_str());
    unlocked = unlockState() == 1;
#endif
    return unlocked ? kSuccess : kNotUnlocked;
}

std::string sleepFor(const JsonMap* request) {
    const long requested = std::strtol(valueOf(request, "ms").c_str(), nullptr, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp(requested, 0L, kLongestSleepMs)));
    return "slept";
}

#ifdef KV_TEST_WINDOW_PROGRAM
// The windows of a child process, as the component's dialogs are.
std::string openWindows(const JsonMap* request) {
    std::string title = valueOf(request, "title"), count = valueOf(request, "count"), ms = valueOf(request, "ms");
    const long shown = std::clamp(std::strtol(ms.c_str(), nullptr, 10), 0L, kLongestSleepMs);
    ms = std::to_string(shown);
    char program[] = KV_TEST_WINDOW_PROGRAM;
    char* argv[] = {program, title.data(), count.data(), ms.data(), nullptr};
    pid_t child = -1;
    if (posix_spawn(&child, program, nullptr, nullptr, argv, environ) != 0) return "not started";
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return "failed";
    return WEXITSTATUS(status) == 0 ? "shown above" : "shown";
}
#else
std::string openWindows(const JsonMap*) {
    return kNoSuchFunction;
}
#endif

std::string dispatch(const JsonMap* request, const char* functionName) {
    if (hasKey(request, "VeltraFunctionIndex")) {
        // The handshake maps name their function by index as well.
        switch (getJsonMapInt(request, "VeltraFunctionIndex")) {
        case kUnlockIndex: return unlockFor(request);
        case kVersionIndex: return KV_TEST_VERSION_ANSWER;
        case kReleaseIndex: unlocked = false; return kSuccess;
        default: break;
        }
    }
    if (sameName(functionName, "Veltra_Unlock")) return unlockFor(request);
    if (sameName(functionName, "Veltra_GetVersion")) return KV_TEST_VERSION_ANSWER;
    if (sameName(functionName, "Veltra_Release")) {
        unlocked = false;
        return kSuccess;
    }
    const bool known = sameName(functionName, "TestEcho") || sameName(functionName, "TestSleep") ||
                       sameName(functionName, "TestOpenWindow");
    if (!known) return kNoSuchFunction;
    if (!unlocked) return kNotUnlocked;
    if (sameName(functionName, "TestOpenWindow")) return openWindows(request);
    return sameName(functionName, "TestEcho") ? valueOf(request, "text") : sleepFor(request);
}

const char* answer(std::string text) {
    adapterAnswer = std::move(text);
    return adapterAnswer.c_str();
}

} // namespace

#ifdef KV_TEST_EXPORT_MAP_ENTRY
extern "C" __attribute__((visibility("default"))) const char* callJsonMapMethod(const JsonMap* request,
                                                                                const char* functionName) {
    try {
        if (request == nullptr || functionName == nullptr) return answer("");
        return answer(dispatch(request, functionName));
    } catch (...) {
        return answer("");
    }
}
#endif

#ifdef KV_TEST_EXPORT_STRING_ENTRY
extern "C" __attribute__((visibility("default"))) const char* callMethod(const char* jsonText) {
    try {
        // The service's own handshake maps carry no source text, so its string-entry
        // calls arrive without one; they are taken as the unlock, which lets a session
        // of a string-only adapter go on to its version query.
        if (jsonText == nullptr) return answer(kSuccess);
        const kora::JsonMapPtr request(parseJsonMap(jsonText));
        if (!request) return answer("");
        const std::string functionName = valueOf(request.get(), "FunctionName");
        if (functionName.empty()) return answer(kNoSuchFunction);
        return answer(dispatch(request.get(), functionName.c_str()));
    } catch (...) {
        return answer("");
    }
}
#endif

#if !defined(KV_TEST_EXPORT_MAP_ENTRY) && !defined(KV_TEST_EXPORT_STRING_ENTRY)
// A library with some export, but not the adapter's.
extern "C" __attribute__((visibility("default"))) const char* notAnAdapterEntry() {
    return answer("");
}
#endif
