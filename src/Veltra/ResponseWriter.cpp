/*
 * Builds and queues the gate's HTTP answers through libmicrohttpd: an empty 204 for a CORS
 * preflight, and a 200 carrying a result record turned into JSON. Each response is held by a
 * ResponseOwner, which destroys it when the writer returns, after MHD_queue_response has taken its
 * own reference. Both writers echo the Origin and add Keep-Alive under the same rules.
 */
#include "ResponseWriter.h"

#include <cstring>
#include <strings.h>

#include "VeltraUtil/HeapText.h"
#include "VeltraUtil/Log.h"
#include "VeltraUtil/Tool.h"

namespace kora::veltra {

namespace {

struct ResponseOwner {
    MHD_Response* response;
    ~ResponseOwner() {
        if (response != nullptr) MHD_destroy_response(response);
    }
};

void addOriginHeader(MHD_Response* response, const std::optional<std::string>& origin) {
    // Only an origin starting with "http" is echoed back, so a page sending "null" gets no
    // allow-origin header.
    if (startsWithText("http", origin ? origin->c_str() : nullptr))
        MHD_add_response_header(response, "Access-Control-Allow-Origin", origin->c_str());
}

void addKeepAliveHeader(MHD_Connection* connection, MHD_Response* response) {
    const auto connectionHeader = requestHeader(connection, "Connection");
    // Compared without regard to case, so "Keep-Alive" qualifies, but a list such as "keep-alive,
    // Upgrade" does not.
    if (connectionHeader && ::strcasecmp(connectionHeader->c_str(), "keep-alive") == 0)
        MHD_add_response_header(response, "Keep-Alive", "timeout=15, max=100");
}

} // namespace

std::optional<std::string> requestHeader(MHD_Connection* connection, const char* name) {
    const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

MHD_Result writePreflightResponse(MHD_Connection* connection) {
    // A zero-length persistent buffer: a 204 has no body to copy or free.
    ResponseOwner owner{MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT)};
    if (owner.response == nullptr) return MHD_NO;
    addOriginHeader(owner.response, requestHeader(connection, "origin"));
    addKeepAliveHeader(connection, owner.response);
    MHD_add_response_header(owner.response, "Access-Control-Allow-Methods", "POST");
    MHD_add_response_header(owner.response, "Access-Control-Allow-Private-Network", "true");
    MHD_add_response_header(owner.response, "Access-Control-Max-Age", "30");
    return MHD_queue_response(connection, MHD_HTTP_NO_CONTENT, owner.response);
}

MHD_Result writePostResponse(MHD_Connection* connection, JsonMapPtr result, const std::optional<std::string>& origin) {
    if (!result) return MHD_NO;
    char* text = jsonMapToString(result.get());
    // The record is released as soon as it is serialized, before the response is built.
    result.reset();
    if (text == nullptr) {
        KV_LOG_ALLOCATION_FAILURE();
        return MHD_NO;
    }
    // The answer may hold signatures or decrypted data: it does not stay in our memory.
    ResponseOwner owner{MHD_create_response_from_buffer(std::strlen(text), text, MHD_RESPMEM_MUST_COPY)};
    // Wiping at once is possible because MHD_RESPMEM_MUST_COPY left the response its own copy of
    // the text.
    wipeAndFree(text);
    if (owner.response == nullptr) return MHD_NO;
    addOriginHeader(owner.response, origin);
    addKeepAliveHeader(connection, owner.response);
    MHD_add_response_header(owner.response, "X-XSS-Protection", "1; mode=block");
    return MHD_queue_response(connection, MHD_HTTP_OK, owner.response);
}

} // namespace kora::veltra
