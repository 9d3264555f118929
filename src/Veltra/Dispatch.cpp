#include "Dispatch.h"

#include <cstring>
#include <optional>
#include <string>
#include <strings.h>

#include "ResultRecord.h"
#include "ServiceState.h"
#include "VeltraSession/SessionTable.h"
#include "VeltraSession/VeltraValue.h"
#include "VeltraUtil/HeapText.h"
#include "VeltraUtil/Log.h"
#include "VeltraUtil/ResultCodes.h"
#include "VeltraUtil/Tool.h"
#include "WindowRaising.h"

namespace kora::veltra {

namespace {

using session::SessionTable;

// A request value cut to the length the service keeps; none when absent.
std::optional<std::string> readValue(const JsonMap* request, const char* key, std::size_t kept = std::string::npos) {
    const HeapText value(getJsonMapValue(request, key));
    if (!value) return std::nullopt;
    std::string text(value.get());
    if (text.size() > kept) text.resize(kept);
    return text;
}

std::string readText(const JsonMap* request, const char* key, std::size_t kept) {
    return readValue(request, key, kept).value_or("");
}

bool isFunction(const std::string& name, const char* candidate) {
    return ::strcasecmp(name.c_str(), candidate) == 0;
}

bool isTrue(const JsonMap* request, const char* key) {
    return readValue(request, key) == "true";
}

void releaseSession(SessionTable& table, int index) {
    logNormal("Release session index: ", index);
    table.release(index);
}

// compareVersion answers -1 or 0 when the first is not newer.
bool notNewer(const std::string& minimum, const std::string& actual) {
    const int answer = compareVersion(minimum.c_str(), actual.c_str());
    return answer == 0 || answer == -1;
}

JsonMapPtr callAdapter(SessionTable& table, int index, const JsonMap* request, const std::string& functionName,
                       JsonMapPtr result) {
    bool raising = false;
    if (isTrue(request, "topuidetect")) {
        logNormal("Set top component UI: ", "Enable");
        startWindowRaising(RaisedWindows::ownProcess, serviceState().ownProcessId);
        raising = true;
    } else if (isTrue(request, "topuialldetect")) {
        logNormal("Set top all system UI: ", "Enable");
        startWindowRaising(RaisedWindows::allProcesses, serviceState().ownProcessId);
        raising = true;
    }

    auto& session = table.slot(index);
    std::optional<std::string> answer;
    if (session.module.mapEntry() != nullptr) {
        if (const char* text = session.module.mapEntry()(request, functionName.c_str())) answer = text;
    } else if (session.module.stringEntry() != nullptr) {
        if (const char* text = session.module.stringEntry()(request->sourceText)) answer = text;
    } else {
        if (raising) stopWindowRaising();
        releaseSession(table, index);
        return resultOnly(result::kNoAdapterEntryPoint);
    }
    if (raising) stopWindowRaising();

    // Decrypted data never reaches the log, whether the page asked to hide it or not.
    const bool hidden = isTrue(request, "hide_result") || ::strcasestr(functionName.c_str(), "Decrypt") != nullptr;
    const std::string shown = !answer ? std::string() : hidden ? std::string(answer->size(), '*') : *answer;
    LxLog_Write(5, "%s%s", shown.find('\n') != std::string::npos ? " Component result:\n" : " Component result: ",
                shown.c_str());
    if (answer) {
        setJsonMapValue(result.get(), "result", answer->c_str());
        secureWipe(answer->data(), answer->size());
    }
    return result;
}

JsonMapPtr setValue(const JsonMap* request) {
    KV_LOG_RESET_LINE();
    const auto channel = readValue(request, "channel");
    if (!channel) return resultOnly(result::kMissingValue);
    const auto domainList = readValue(request, "domain_list");
    if (!domainList) return resultOnly(result::kMissingValue);
    const int timeout = readValue(request, "timeout") ? getJsonMapInt(request, "timeout") : 0;
    auto value = readValue(request, "value");
    if (!value) return resultOnly(result::kMissingValue);
    const int code = session::valueStore().set(channel->c_str(), domainList->c_str(), timeout, value->c_str());
    secureWipe(value->data(), value->size());
    return resultOnly(code);
}

JsonMapPtr getValue(const JsonMap* request, const char* origin) {
    KV_LOG_RESET_LINE();
    const auto channel = readValue(request, "channel");
    if (!channel) return resultOnly(result::kMissingValue);
    auto value = session::valueStore().get(channel->c_str(), origin);
    if (!value) return resultOnly(result::kFail);
    auto result = resultOnly(value->c_str());
    secureWipe(value->data(), value->size());
    return result;
}

// A new session: open it, check the versions the page demands, read the installer's
// version. An answer for the page when it ends here, none when the request goes on.
std::optional<JsonMapPtr> openNewSession(SessionTable& table, const JsonMap* request, const char* origin,
                                         const std::string& sessionId, JsonMapPtr& result, int& index) {
    const std::string pathId = readText(request, "PathID", 511);
    const std::string folder = session::cleanAdapterName(readText(request, "LibDir", 63));
    const std::string name = session::cleanAdapterName(readText(request, "ComName", 63));
    logNormal("Adapter folder: ", folder.c_str());
    logNormal("Adapter name: ", name.c_str());

    auto opened = table.open({sessionId, pathId, folder, name, origin});
    if (auto* failure = std::get_if<session::OpenFailure>(&opened)) {
        if (failure->result) return resultOnly(failure->result->c_str());
        return std::move(result);
    }
    index = std::get<int>(opened);
    auto& session = table.slot(index);

    const std::string installerName = session::cleanAdapterName(readText(request, "InstallerName", 511));
    const std::string minServer = readText(request, "minServerVersion", 63);
    std::string minLib = readText(request, "minLibVersion", 63);
    if (minLib.empty()) minLib = "0.0.0.0";
    const bool serverPasses = notNewer(minServer, session::kServiceVersion);
    setJsonMapValue(result.get(), "ServerVersion", session::kServiceVersion);
    setJsonMapValue(result.get(), "LibVersion", session.adapterVersion.c_str());
    logWarning("Mini server version: ", minServer.c_str());
    logWarning("Real server version: ", session::kServiceVersion);
    if (!serverPasses) {
        logWarning("Verify server version: ", "Fail");
        releaseSession(table, index);
        return resultOnly(result::kServerTooOld);
    }
    logNormal("Verify server version: ", "Pass");
    const bool libPasses = notNewer(minLib, session.adapterVersion);
    logWarning("Mini adapter version: ", minLib.c_str());
    logWarning("Real adapter version: ", session.adapterVersion.c_str());
    if (!libPasses) {
        logWarning("Verify adapter version: ", "Fail");
        releaseSession(table, index);
        return resultOnly(result::kAdapterTooOld);
    }
    logNormal("Verify adapter version: ", "Pass");

    if (!installerName.empty()) {
        logNormal("InstallerName: ", installerName.c_str());
        const std::string versionFile =
            stripExeSuffix((table.copyFolder() / (installerName + "Version.txt")).string());
        logNormal("InstallerVersionFile: ", versionFile.c_str());
        const HeapText text(readTextFile(versionFile.c_str()));
        std::string version = text ? text.get() : "";
        if (version.size() > 63) version.resize(63);
        logNormal("InstallerVersion: ", version.c_str());
        setJsonMapValue(result.get(), "InstallerVersion", version.c_str());
        session.installerVersion = version;
    }
    return std::nullopt;
}

} // namespace

JsonMapPtr dispatchRequest(const JsonMap* request, const char* origin) {
    if (request == nullptr) {
        KV_LOG_NULL_PARAMETER("JsonMap");
        return nullptr;
    }
    if (origin == nullptr) {
        KV_LOG_NULL_PARAMETER("Origin");
        return nullptr;
    }
    JsonMapPtr result(newJsonMap());
    if (!result) return nullptr;
    displayJsonMap(request);

    auto& table = session::sessionTable();
    std::string sessionId = readText(request, "SessionId", 63);
    std::optional<int> found;
    if (!sessionId.empty()) {
        found = table.find(sessionId);
    } else {
        sessionId = table.newSessionId();
        setJsonMapValue(result.get(), "SessionID", sessionId.c_str());
    }
    logNormal("Session id: ", sessionId.c_str());
    const std::string functionName = readText(request, "FunctionName", 511);

    if (!found) {
        if (isFunction(functionName, "VeltraClose") || isFunction(functionName, "VeltraForceRelease") ||
            isFunction(functionName, "VeltraRelease")) {
            logNormal("No specific adapter to release", "");
            return result;
        }
        int index = -1;
        if (auto answer = openNewSession(table, request, origin, sessionId, result, index)) return std::move(*answer);
        if (isFunction(functionName, "VeltraEcho") || isFunction(functionName, "Echo")) {
            table.slot(index).browserMode = getJsonMapInt(request, "VeltraMode") == 1 ? 1 : 0;
            setJsonMapResult(result.get(), result::kSuccess);
            return result;
        }
        return callAdapter(table, index, request, functionName, std::move(result));
    }

    const int index = *found;
    logNormal("Find the loaded adapter", "");
    if (isFunction(functionName, "VeltraForceRelease")) {
        logNormal("Force release: ", "Active");
        releaseSession(table, index);
        return result;
    }
    if (isFunction(functionName, "VeltraClose") || isFunction(functionName, "VeltraRelease")) {
        if (table.slot(index).browserMode == 0) releaseSession(table, index);
        else logNormal("[Browser mode] Skip release process", "");
        return result;
    }
    if (isFunction(functionName, "setVeltraValue")) return setValue(request);
    if (isFunction(functionName, "getVeltraValue")) return getValue(request, origin);
    if (isFunction(functionName, "VeltraEcho") || isFunction(functionName, "Echo")) {
        const auto& session = table.slot(index);
        logNormal("Browser mode: ", "Active");
        setJsonMapValue(result.get(), "ServerVersion", session::kServiceVersion);
        setJsonMapValue(result.get(), "LibVersion", session.adapterVersion.c_str());
        if (!session.installerVersion.empty())
            setJsonMapValue(result.get(), "InstallerVersion", session.installerVersion.c_str());
        setJsonMapResult(result.get(), result::kSuccess);
        return result;
    }
    return callAdapter(table, index, request, functionName, std::move(result));
}

} // namespace kora::veltra
