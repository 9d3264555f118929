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
    // Cut to kept bytes; the default npos keeps the whole value, e.g. a 70-byte LibDir read with
    // 63 keeps its first 63.
    if (text.size() > kept) text.resize(kept);
    return text;
}

std::string readText(const JsonMap* request, const char* key, std::size_t kept) {
    return readValue(request, key, kept).value_or("");
}

bool isFunction(const std::string& name, const char* candidate) {
    return ::strcasecmp(name.c_str(), candidate) == 0;
}

// Only the exact, case-sensitive text "true" counts; an absent key gives nullopt, which differs
// from "true".
bool isTrue(const JsonMap* request, const char* key) {
    return readValue(request, key) == "true";
}

void releaseSession(SessionTable& table, int index) {
    logNormal("Release session index: ", index);
    table.release(index);
}

// compareVersion answers -1 or 0 when the first is not newer.
bool notNewer(const std::string& minimum, const std::string& actual) {
    // Only 0 or -1 pass, so a minimum newer than the actual version fails the check.
    const int answer = compareVersion(minimum.c_str(), actual.c_str());
    return answer == 0 || answer == -1;
}

// Window raising starts before the adapter runs and is stopped on each path after it; the map
// entry wins over the string entry, which gets the request's source text, and with neither the
// session is released and kNoAdapterEntryPoint answered.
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
    // A hidden answer is logged as asterisks of the same length, so only its size shows; a null
    // adapter answer logs empty and adds no "result".
    const std::string shown = !answer ? std::string() : hidden ? std::string(answer->size(), '*') : *answer;
    LxLog_Write(5, "%s%s", shown.find('\n') != std::string::npos ? " Component result:\n" : " Component result: ",
                shown.c_str());
    if (answer) {
        setJsonMapValue(result.get(), "result", answer->c_str());
        // The local copy is wiped once the text sits in the result.
        secureWipe(answer->data(), answer->size());
    }
    return result;
}

JsonMapPtr setValue(const JsonMap* request, const char* origin) {
    KV_LOG_RESET_LINE();
    const auto channel = readValue(request, "channel");
    if (!channel) return resultOnly(result::kMissingValue);
    const auto domainList = readValue(request, "domain_list");
    if (!domainList) return resultOnly(result::kMissingValue);
    // The presence test decides whether the number is read; an absent timeout is 0.
    const int timeout = readValue(request, "timeout") ? getJsonMapInt(request, "timeout") : 0;
    auto value = readValue(request, "value");
    if (!value) return resultOnly(result::kMissingValue);
    const int code =
        session::valueStore().set(channel->c_str(), domainList->c_str(), timeout, value->c_str(), origin);
    secureWipe(value->data(), value->size());
    return resultOnly(code);
}

JsonMapPtr getValue(const JsonMap* request, const char* origin) {
    KV_LOG_RESET_LINE();
    const auto channel = readValue(request, "channel");
    if (!channel) return resultOnly(result::kMissingValue);
    // Empty from the store, whether the channel is unknown or not readable from this origin, gives
    // kFail.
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

    // Open fails without an answer text: the caller's own result goes back unchanged as the
    // answer.
    auto opened = table.open({sessionId, pathId, folder, name, origin});
    if (auto* failure = std::get_if<session::OpenFailure>(&opened)) {
        if (failure->result) return resultOnly(failure->result->c_str());
        return std::move(result);
    }
    // The slot index is set only once open succeeded, so the release calls below apply to this new
    // session.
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
        // Each failed check releases the session before answering, so the slot is not kept for a
        // page that was refused.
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
        // The installer version is cut to 63 bytes both for the answer and the session, which
        // later echoes repeat.
        if (version.size() > 63) version.resize(63);
        logNormal("InstallerVersion: ", version.c_str());
        setJsonMapValue(result.get(), "InstallerVersion", version.c_str());
        session.installerVersion = version;
    }
    return std::nullopt;
}

// One request on its way through the dispatcher.
struct Call {
    // functionName refers to dispatchRequest's local string; result is moved out by whichever
    // handler answers, and index stays -1 until a slot is found or opened.
    SessionTable& table;
    const JsonMap* request;
    const char* origin;
    const std::string& functionName;
    JsonMapPtr result;
    int index = -1; // the session's slot, once there is one
};

JsonMapPtr echoOfSession(Call& call) {
    const auto& session = call.table.slot(call.index);
    logNormal("Browser mode: ", "Active");
    setJsonMapValue(call.result.get(), "ServerVersion", session::kServiceVersion);
    setJsonMapValue(call.result.get(), "LibVersion", session.adapterVersion.c_str());
    if (!session.installerVersion.empty())
        setJsonMapValue(call.result.get(), "InstallerVersion", session.installerVersion.c_str());
    setJsonMapResult(call.result.get(), result::kSuccess);
    return std::move(call.result);
}

// Echo on the session it just opened: the page chooses browser mode.
JsonMapPtr echoOfNewSession(Call& call) {
    // Only VeltraMode 1 sets browser mode; any other value, or none, clears it.
    call.table.slot(call.index).browserMode = getJsonMapInt(call.request, "VeltraMode") == 1 ? 1 : 0;
    setJsonMapResult(call.result.get(), result::kSuccess);
    return std::move(call.result);
}

JsonMapPtr forceRelease(Call& call) {
    logNormal("Force release: ", "Active");
    releaseSession(call.table, call.index);
    return std::move(call.result);
}

JsonMapPtr closeUnlessBrowserMode(Call& call) {
    // A session in browser mode outlives close and release requests; only VeltraForceRelease ends
    // it.
    if (call.table.slot(call.index).browserMode == 0) releaseSession(call.table, call.index);
    else logNormal("[Browser mode] Skip release process", "");
    return std::move(call.result);
}

JsonMapPtr storeValue(Call& call) {
    return setValue(call.request, call.origin);
}

JsonMapPtr readStoredValue(Call& call) {
    return getValue(call.request, call.origin);
}

JsonMapPtr toAdapter(Call& call) {
    return callAdapter(call.table, call.index, call.request, call.functionName, std::move(call.result));
}

// What a function does when no session holds the request's id.
enum class WithoutSession {
    // Close and release of an unknown id answer the empty result and open nothing.
    nothingToRelease, // answer at once, open nothing
    openThenAnswer,   // open a session, then the same answer as with one
    openThenAdapter,  // open a session, then the adapter takes the call
};

struct ServiceFunction {
    // Up to two names for one function; a null name matches nothing.
    const char* names[2];
    JsonMapPtr (*withSession)(Call&);
    WithoutSession withoutSession;
    // Used only with openThenAnswer; null for the other kinds.
    JsonMapPtr (*afterOpening)(Call&); // for openThenAnswer
};

// The service's own functions (names compared without case); every other name goes to
// the session's adapter.
constexpr ServiceFunction kServiceFunctions[] = {
    {{"VeltraForceRelease", nullptr}, forceRelease, WithoutSession::nothingToRelease, nullptr},
    {{"VeltraClose", "VeltraRelease"}, closeUnlessBrowserMode, WithoutSession::nothingToRelease, nullptr},
    {{"setVeltraValue", nullptr}, storeValue, WithoutSession::openThenAdapter, nullptr},
    {{"getVeltraValue", nullptr}, readStoredValue, WithoutSession::openThenAdapter, nullptr},
    {{"VeltraEcho", "Echo"}, echoOfSession, WithoutSession::openThenAnswer, echoOfNewSession},
};

// No names, so it is never matched by name: it is what serviceFunction falls back to.
constexpr ServiceFunction kAdapterFunction = {{nullptr, nullptr}, toAdapter, WithoutSession::openThenAdapter, nullptr};

const ServiceFunction& serviceFunction(const std::string& name) {
    // The first match in table order wins; strcasecmp lets "echo" match "Echo".
    for (const auto& function : kServiceFunctions)
        for (const char* candidate : function.names)
            if (candidate != nullptr && isFunction(name, candidate)) return function;
    return kAdapterFunction;
}

// The id a new session gets: the page's own when it has the form of an id (and, as no
// slot holds it, it names nothing yet), else a fresh one that the answer carries.
std::optional<std::string> idForNewSession(SessionTable& table, const std::string& requested, JsonMap* result) {
    // Called only after find failed, so a well-formed id from the page is free and kept as it is;
    // only a fresh id is written to the answer as SessionID.
    if (session::hasSessionIdForm(requested)) return requested;
    auto fresh = table.newSessionId();
    if (fresh) setJsonMapValue(result, "SessionID", fresh->c_str());
    return fresh;
}

} // namespace

// Routes one page request: a request with a known session id is checked against the session's
// origin and handed to the function its FunctionName selects, where five service functions are
// matched without case and every other name goes to the session's adapter. Without a session,
// close and release answer at once, while any other function opens a session with an id, version
// checks and the installer's version, then answers. Handlers receive a Call and move its result
// out as their answer.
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
    const std::string requestedId = readText(request, "SessionId", 63);
    const std::optional<int> found = table.find(requestedId);
    const std::string functionName = readText(request, "FunctionName", 511);
    const ServiceFunction& function = serviceFunction(functionName);
    Call call{table, request, origin, functionName, std::move(result)};

    if (found) {
        logNormal("Session id: ", requestedId.c_str());
        // A session serves the page that opened it and no other, whoever learnt its id.
        if (table.slot(*found).origin != origin) {
            logWarning("Session of another origin: ", origin);
            return resultOnly(result::kSiteNotUnlocked);
        }
        logNormal("Find the loaded adapter", "");
        call.index = *found;
        return function.withSession(call);
    }
    if (function.withoutSession == WithoutSession::nothingToRelease) {
        logNormal("Session id: ", requestedId.c_str());
        logNormal("No specific adapter to release", "");
        return std::move(call.result);
    }
    const auto sessionId = idForNewSession(table, requestedId, call.result.get());
    // No id could be made, so no session opens and kFail is answered.
    if (!sessionId) return resultOnly(result::kFail);
    logNormal("Session id: ", sessionId->c_str());
    // openNewSession answers the page itself when the open or a version check fails; otherwise
    // call.index holds the new slot.
    if (auto answer = openNewSession(table, request, origin, *sessionId, call.result, call.index))
        return std::move(*answer);
    if (function.withoutSession == WithoutSession::openThenAnswer) return function.afterOpening(call);
    // openThenAdapter covers setVeltraValue and getVeltraValue too, so on a new session those go
    // to the adapter, not to the value store.
    return toAdapter(call);
}

} // namespace kora::veltra
