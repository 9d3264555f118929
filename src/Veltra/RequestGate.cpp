// The access handler: collects a POST's "Parameter" field, checks the connection, the
// host and the caller's origin, and hands the request to dispatch.
#include "RequestGate.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <strings.h>
#include <variant>

#include "BodyBudget.h"
#include "Dispatch.h"
#include "RefusalNotice.h"
#include "RequestContext.h"
#include "Veltra/RequestText.h"
#include "ResponseWriter.h"
#include "ResultRecord.h"
#include "ServiceState.h"
#include "VeltraUtil/Log.h"
#include "VeltraUtil/ResultCodes.h"
#include "VeltraUtil/SecretBuffer.h"
#include "VeltraUtil/Tool.h"

namespace kora::veltra {

namespace {

// The post processor's buffer; hasUsableBoundary also measures the multipart boundary against it.
constexpr std::size_t kPostBufferSize = 8192;
constexpr std::string_view kFormUrlEncoded = "application/x-www-form-urlencoded";
constexpr std::string_view kMultipart = "multipart/form-data";

// The largest body that can carry a Parameter of the largest size: every character
// percent-escaped, plus the field name and multipart framing.
constexpr std::uint64_t kMaxBodyLength = 3ull * kMaxParameterLength + 64u * 1024u;

// Refusals that a flood repeats per connection are logged once.
RefusalNotice declaredTooLarge;
RefusalNotice collectedTooLarge;
RefusalNotice overBudget;

// One per connection: its kind, its body parser and the "Parameter" text it collected.
struct ConnectionRecord {
    // Set only once a parser exists; a record where it stays false is a non-POST request, which
    // can only get a preflight answer.
    bool isPost = false;
    MHD_PostProcessor* parser = nullptr;
    std::string parameter;
    std::size_t budgeted = 0; // bytes of the held-body budget that the text's buffer takes
    bool tooLarge = false;
    bool refused = false;     // over the held-body budget

    // Runs from requestCompletedHandler: frees the parser, wipes the collected text and returns
    // its budget to heldBodies(budgeted), the same pool that amount was taken from.
    ~ConnectionRecord() {
        if (parser != nullptr) MHD_destroy_post_processor(parser);
        secureWipe(parameter.data(), parameter.size());
        heldBodies(budgeted).giveBack(budgeted);
    }
};

// Compares only the prefix's length, so a form type followed by "; charset=..." or by a boundary
// still matches.
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && ::strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// The boundary of a multipart body must exist and fit the parser's buffer.
bool hasUsableBoundary(std::string_view contentType) {
    // Callers check the multipart prefix first, so the substr starts in range; the 9 below skips
    // "boundary=", and the boundary runs to the header's end.
    const auto rest = contentType.substr(kMultipart.size());
    const auto at = rest.find("boundary=");
    if (at == std::string_view::npos) return false;
    auto boundary = rest.substr(at + 9);
    if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"')
        boundary = boundary.substr(1, boundary.size() - 2);
    // size*2+2 must fit the buffer: a boundary of 4095 characters needs 8192 and passes, one of
    // 4096 needs 8194 and fails.
    return !boundary.empty() && boundary.size() * 2 + 2 <= kPostBufferSize;
}

MHD_Result collectParameter(void* closure, MHD_ValueKind, const char* key, const char*, const char*, const char*,
                            const char* data, std::uint64_t, std::size_t size) {
    auto* record = static_cast<ConnectionRecord*>(closure);
    // Other fields are skipped but parsing goes on; only Parameter is kept.
    if (key == nullptr || std::strcmp(key, "Parameter") != 0 || data == nullptr) return MHD_YES;
    if (record->tooLarge || record->refused) return MHD_NO;
    // strnlen stops at a NUL inside the chunk, so bytes after it are dropped.
    const std::size_t length = ::strnlen(data, size);
    const std::size_t needed = record->parameter.size() + length;
    // The limit applies to the total over all chunks, not to one chunk.
    if (needed > kMaxParameterLength) {
        record->tooLarge = true;
        return MHD_NO;
    }
    // Growing the text must not leave copies of a PIN behind in freed memory.
    if (record->parameter.capacity() < needed) {
        // Doubles the capacity, but takes at least what is needed and at most kMaxParameterLength.
        // Capacity 100 with 120 needed gives 200; capacity 15 with 100 needed gives 100.
        const std::size_t wanted = std::min(std::max(record->parameter.capacity() * 2, needed), kMaxParameterLength);
        auto& from = heldBodies(wanted);
        auto& held = heldBodies(record->budgeted);
        // When the old and new sizes fall in the same pool, only the difference is taken.
        // Otherwise the whole new size comes from the new pool, and the old amount goes back to
        // its pool only after that succeeds. A refusal leaves the text and its budget unchanged.
        if (&from == &held ? !from.take(wanted - record->budgeted) : !from.take(wanted)) {
            record->refused = true;
            return MHD_NO;
        }
        if (&from != &held) held.giveBack(record->budgeted);
        std::string grown;
        grown.reserve(wanted);
        record->budgeted = wanted;
        grown = record->parameter;
        // The old buffer is wiped before the swap hands it to grown, which frees it at the end of
        // this block.
        secureWipe(record->parameter.data(), record->parameter.size());
        record->parameter.swap(grown);
    }
    record->parameter.append(data, length);
    return MHD_YES;
}

// Runs on a connection's first call; even a non-POST gets a record, so later calls find one.
MHD_Result openConnectionRecord(MHD_Connection* connection, const char* method, void** connectionRecord) {
    auto record = std::make_unique<ConnectionRecord>();
    if (std::strcmp(method, "POST") != 0) {
        *connectionRecord = record.release();
        return MHD_YES;
    }
    // A body declared larger than any request can be is refused before a byte of it is read.
    if (const auto declared = requestHeader(connection, "Content-Length")) {
        char* end = nullptr;
        const unsigned long long length = std::strtoull(declared->c_str(), &end, 10);
        if (end == declared->c_str() || *end != '\0' || length > kMaxBodyLength) {
            if (declaredTooLarge.firstSinceServed()) logWarning("Declared request body too large: ", declared->c_str());
            // The unique_ptr frees the record, and the connection record stays null.
            return MHD_NO;
        }
    }
    const auto contentType = requestHeader(connection, "Content-Type");
    if (!contentType) return MHD_NO;
    const bool form = startsWithIgnoringCase(*contentType, kFormUrlEncoded) ||
                      (startsWithIgnoringCase(*contentType, kMultipart) && hasUsableBoundary(*contentType));
    if (!form) return MHD_NO;
    record->parser = MHD_create_post_processor(connection, kPostBufferSize, collectParameter, record.get());
    if (record->parser == nullptr) return MHD_NO;
    record->isPost = true;
    *connectionRecord = record.release();
    return MHD_YES;
}

// An unlisted value gives null, which processPost treats as an unknown protocol and refuses.
const char* protocolName(int protocol) {
    switch (protocol) {
    case 2: return "TLS 1.0";
    case 3: return "TLS 1.1";
    case 4: return "TLS 1.2";
    case 5: return "TLS 1.3";
    case 200: return "DTLS 0.9";
    case 201: return "DTLS 1.0";
    case 202: return "DTLS 1.2";
    default: return nullptr;
    }
}

// The caller's origin: the Origin header, or scheme://host:port of the Referer. The
// result code on failure.
std::variant<std::string, int> callerOrigin(MHD_Connection* connection) {
    const auto referer = requestHeader(connection, "referer");
    logNormal("Referer: ", referer ? referer->c_str() : "");
    const std::string origin = requestHeader(connection, "origin").value_or("");
    logNormal("Origin: ", origin.c_str());
    // An absent origin and the literal "null" both fall back to the Referer.
    if (!origin.empty() && origin != "null") return origin;

    logWarning("Empty origin: ", origin.c_str());
    logWarning("Extract origin from referer: ", "Start");
    if (!referer || referer->empty() || *referer == "null") {
        logWarning("Empty Referer: ", referer ? referer->c_str() : "");
        logWarning("Extract origin from referer: ", "Fail");
        return result::kNoUsableOrigin;
    }
    const auto pieces = splitText(referer->c_str(), "/");
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::string label = "UrlList[" + std::to_string(i) + "]: ";
        logNormal(label.c_str(), pieces[i].c_str());
    }
    if (pieces.size() < 3) {
        logWarning("UrlList error: ", "");
        logWarning("Extract origin from referer: ", "Fail");
        return result::kNoUsableOrigin;
    }
    std::string fromReferer = pieces[0] + "/" + pieces[1] + "/" + pieces[2];
    logNormal("New Origin: ", fromReferer.c_str());
    return fromReferer;
}

// A body that outgrew the limit or the held-body budget ends its connection at once.
MHD_Result bodyStillWelcome(const ConnectionRecord& record) {
    if (record.tooLarge) {
        if (collectedTooLarge.firstSinceServed())
            logWarning("Request body too large: ", static_cast<int>(kMaxParameterLength));
        return MHD_NO;
    }
    if (record.refused) {
        if (overBudget.firstSinceServed())
            logWarning("Request bodies in progress hold too much memory: ",
                       static_cast<int>(heldBodies(kLargeBodyBudget).held()));
        return MHD_NO;
    }
    return MHD_YES;
}

// The body is complete: check the connection, decode, dispatch, answer.
MHD_Result processPost(MHD_Connection* connection, ConnectionRecord& record) {
    // The same lock is held by veltraFinal, so sessions cannot be released while a request is
    // dispatched.
    const std::lock_guard serialised(processingLock());
    RequestContext context;
    // Every exit goes through finish, which closes the request's log block with a separator line.
    const auto finish = [&](MHD_Result answer) {
        kora::log::separatorLine();
        return answer;
    };

    logNormal("Release Mode", "");
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_PROTOCOL);
    if (info == nullptr) {
        logWarning("Get connection information error", "");
        // Without protocol information the caller still gets an answer, carrying kFail.
        return finish(writePostResponse(connection, resultOnly(result::kFail), std::nullopt));
    }
    const int protocol = info->protocol;
    const char* name = protocolName(protocol);
    // TLS 1.0, TLS 1.1 and unknown values close the connection without an answer, repeating at
    // request level what kTlsPriorities demands.
    if (protocol == 2 || protocol == 3 || name == nullptr) {
        logWarning("Insecure connection: ", name ? name : "Unknow connection protocol");
        if (name == nullptr) logWarning("Connection protocol: ", protocol);
        return finish(MHD_NO);
    }
    logNormal("TLS version: ", name);

    std::string host = requestHeader(connection, "host").value_or("");
    // Only the first 63 characters are logged and checked; both accepted prefixes are shorter, so
    // the check still works.
    if (host.size() > 63) host.resize(63);
    logNormal("Host: ", host.c_str());
    // A port must follow, so a bare "localhost" is refused.
    if (!host.starts_with("localhost:") && !host.starts_with("127.0.0.1:")) {
        logWarning("This connection is NOT from localhost", "");
        return finish(writePostResponse(connection, resultOnly(result::kHostNotLoopback), std::nullopt));
    }

    const SecretBytes body = decodeParameter(record.parameter);
    // The encoded text is wiped as soon as it is decoded, before parsing.
    secureWipe(record.parameter.data(), record.parameter.size());
    record.parameter.clear();
    context.request.reset(parseJsonMap(reinterpret_cast<const char*>(body.data())));
    // A body that does not parse as a JSON map closes the connection without an answer.
    if (!context.request) {
        KV_LOG_ALLOCATION_FAILURE();
        return finish(MHD_NO);
    }

    auto origin = callerOrigin(connection);
    if (const int* code = std::get_if<int>(&origin)) {
        return finish(writePostResponse(connection, resultOnly(*code), std::nullopt));
    }
    context.origin = std::get<std::string>(std::move(origin));
    // Reaching dispatch re-arms the three flood notices, so the next flood is logged again.
    for (auto* notice : {&declaredTooLarge, &collectedTooLarge, &overBudget}) notice->served();
    context.result = dispatchRequest(context.request.get(), context.origin->c_str());
    // The parsed request is dropped before the response is written; the origin goes to
    // writePostResponse along with the result.
    context.request.reset();
    return finish(writePostResponse(connection, std::move(context.result), context.origin));
}

} // namespace

// libmicrohttpd calls this several times per request. The first call opens the record, calls with
// body data feed the parser, and the call that brings no data after the body runs processPost.
MHD_Result requestAccessHandler(void*, MHD_Connection* connection, const char*, const char* method, const char*,
                                const char* uploadData, std::size_t* uploadSize, void** connectionRecord) {
    try {
        if (*connectionRecord == nullptr) return openConnectionRecord(connection, method, connectionRecord);
        auto& record = *static_cast<ConnectionRecord*>(*connectionRecord);

        if (record.isPost) {
            if (*uploadSize != 0) {
                MHD_post_process(record.parser, uploadData, *uploadSize);
                *uploadSize = 0;
                return bodyStillWelcome(record);
            }
            return processPost(connection, record);
        }
        if (std::strcmp(method, "OPTIONS") == 0) {
            const auto requestedMethod = requestHeader(connection, "Access-Control-Request-Method");
            // A missing header compares unequal, so only a POST preflight that asks for
            // private-network access is answered; every other method is refused.
            if (requestedMethod == "POST" &&
                requestHeader(connection, "Access-Control-Request-Private-Network") == "true")
                return writePreflightResponse(connection);
        }
        logError("Request method error: ", method);
        return MHD_NO;
    } catch (...) {
        logError("Request handling failed: ", method ? method : "");
        return MHD_NO;
    }
}

void requestCompletedHandler(void*, MHD_Connection*, void** connectionRecord, MHD_RequestTerminationCode) {
    // A connection refused before its record was stored reaches here with null, and deleting null
    // does nothing.
    delete static_cast<ConnectionRecord*>(*connectionRecord);
    *connectionRecord = nullptr;
}

} // namespace kora::veltra
