#include <cstdlib>
#include "PageSession.h"

#include <charconv>
#include <stdexcept>

namespace kora::bench {

namespace {

constexpr const char* kRealAdapterPathId = "4F9019A8009B4B2899BF1B758D2157EB";

} // namespace

std::string PageSession::request(std::string_view functionName, const Members& members) const {
    Members all{{"FunctionName", std::string(functionName)},
                {"PathID", kRealAdapterPathId},
                {"minServerVersion", "1.0.0.0"},
                {"VeltraMode", "true"}};
    all.insert(all.end(), members.begin(), members.end());
    if (!sessionId_.empty()) all.emplace_back("SessionId", sessionId_);
    test::RequestHeaders headers;
    headers.host = "localhost:" + std::to_string(port_);
    headers.origin = "https://localhost";
    headers.connection = "keep-alive";
    return test::httpRequest("POST", headers, test::postParameter(test::jsonObject(all)));
}

AnswerValues PageSession::send(const std::string& request) {
    const test::HttpResponse answer = connection_.exchange(request);
    if (!answer.received) throw std::runtime_error("no answer: " + connection_.lastError());
    if (answer.status != 200) throw std::runtime_error("HTTP " + std::to_string(answer.status) + " " + answer.body);
    auto values = test::decodeResultBody(answer.body);
    if (!values) throw std::runtime_error("not a JSON answer: " + answer.body);
    if (const auto id = values->find("SessionID"); id != values->end()) sessionId_ = id->second;
    return std::move(*values);
}

std::string PageSession::lastError() {
    return call("get_lastError")["result"];
}

int positiveNumber(std::string_view text) {
    int value = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), value).ptr != text.data() + text.size() || value <= 0)
        throw std::invalid_argument("not a positive number: " + std::string(text));
    return value;
}

void expectSuccess(PageSession& page, std::string_view step, const AnswerValues& answer) {
    const auto result = answer.find("result");
    if (result == answer.end() || result->second != "0")
        throw std::runtime_error(std::string(step) + " failed, last error " + page.lastError());
}

void selectSoftToken(PageSession& page) {
    constexpr int kSlotsTried = 8;
    // KV_BENCH_DRIVER names another driver of the service's driver folder (the card's).
    const char* driver = std::getenv("KV_BENCH_DRIVER");
    expectSuccess(page, "GPKI_SetPKCS11Driver",
                  page.call("GPKI_SetPKCS11Driver", {{"bPath", driver != nullptr && *driver != '\0' ? driver : "libsofthsm2.so"}}));
    for (int slot = 0; slot < kSlotsTried; ++slot) {
        page.call("GPKI_SetReaderSlot", {{"iFlags", "0"}, {"slot", std::to_string(slot)}});
        if (page.call("GPKI_EnumCertsToString", {{"iFlags", "0"}})["result"].find("BEGIN CERTIFICATE") !=
            std::string::npos)
            return;
    }
    throw std::runtime_error("no slot lists a certificate, last error " + page.lastError());
}

} // namespace kora::bench
