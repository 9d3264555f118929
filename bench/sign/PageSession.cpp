#include "PageSession.h"

#include <stdexcept>

#include "VeltraUtil/Base64.h"
#include "VeltraUtil/JsonMap.h"

namespace kora::bench {

namespace {

constexpr const char* kRealAdapterPathId = "4F9019A8009B4B2899BF1B758D2157EB";

void appendJsonString(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
}

// Base64 with the three characters a form field needs escaped percent-encoded.
std::string formValue(std::string_view text) {
    std::string escaped;
    for (const char c : kora::base64Encode(text)) {
        switch (c) {
        case '+': escaped += "%2B"; break;
        case '/': escaped += "%2F"; break;
        case '=': escaped += "%3D"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

} // namespace

PageSession::PageSession(TlsConnection& connection, int port)
    : connection_(connection),
      head_("POST / HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
            "\r\nOrigin: https://localhost\r\nConnection: keep-alive\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: ") {}

std::string PageSession::request(std::string_view functionName, const Members& members) const {
    Members all{{"FunctionName", std::string(functionName)},
                {"PathID", kRealAdapterPathId},
                {"minServerVersion", "1.0.0.0"},
                {"VeltraMode", "true"}};
    all.insert(all.end(), members.begin(), members.end());
    if (!sessionId_.empty()) all.emplace_back("SessionId", sessionId_);
    std::string json = "{";
    for (const auto& [key, value] : all) {
        if (json.size() > 1) json += ',';
        appendJsonString(json, key);
        json += ':';
        appendJsonString(json, value);
    }
    json += '}';
    const std::string body = "Parameter=" + formValue(json);
    return head_ + std::to_string(body.size()) + "\r\n\r\n" + body;
}

AnswerValues PageSession::send(const std::string& request) {
    const HttpAnswer answer = connection_.exchange(request);
    if (answer.status != 200)
        throw std::runtime_error("HTTP " + std::to_string(answer.status) + " " + answer.body);
    const JsonMapPtr map(parseJsonMap(answer.body.c_str()));
    if (!map) throw std::runtime_error("not a JSON answer: " + answer.body);
    AnswerValues values;
    for (int i = 0; i < map->count; ++i) {
        const JsonMapEntry& entry = map->entries[i];
        if (entry.key == nullptr) continue;
        const auto bytes = kora::base64DecodePrefix(entry.value ? entry.value : "");
        values[entry.key] = std::string(bytes.begin(), bytes.end());
    }
    if (const auto id = values.find("SessionID"); id != values.end()) sessionId_ = id->second;
    return values;
}

std::string PageSession::lastError() { return call("get_lastError")["result"]; }

} // namespace kora::bench
