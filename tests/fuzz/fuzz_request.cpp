// The service's reading of a request: the text of the POST field "Parameter" (form
// escapes of base64 undone, base64 decoded), the JSON parse into the request record, and
// the values dispatch reads with their companion flags applied. Any request a page makes
// as base64 of its bytes, with or without the form escapes, decodes to exactly those bytes.
#include <cstring>
#include <string>
#include <string_view>

#include "FuzzSeeds.h"
#include "Veltra/RequestText.h"
#include "VeltraUtil/Base64.h"
#include "VeltraUtil/HeapText.h"
#include "VeltraUtil/JsonMap.h"

namespace {

// The members dispatch and the value store read before any adapter sees the request.
constexpr const char* kDispatchKeys[] = {"FunctionName", "SessionId",   "PathID",     "LibDir",
                                         "ComName",      "InstallerName", "minServerVersion",
                                         "minLibVersion", "channel",     "domain_list", "value",
                                         "timeout",      "topuidetect", "topuialldetect", "hide_result"};

std::string formEscaped(std::string_view base64) {
    std::string text;
    for (const char c : base64) {
        if (c == '+') text += "%2B";
        else if (c == '/') text += "%2F";
        else if (c == '=') text += "%3D";
        else text += c;
    }
    return text;
}

bool decodesTo(std::string_view parameter, std::string_view bytes) {
    const kora::SecretBytes decoded = kora::veltra::decodeParameter(parameter);
    return decoded.size() == bytes.size() + 1 && decoded.back() == 0 &&
           std::equal(bytes.begin(), bytes.end(), decoded.begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

void readRequest(const char* text) {
    const kora::JsonMapPtr request(parseJsonMap(text));
    if (!request) return;
    for (const char* key : kDispatchKeys) {
        const kora::HeapText value(getJsonMapValue(request.get(), key));
        (void)getJsonMapInt(request.get(), key);
    }
    for (int i = 0; i < request->count; ++i) {
        const std::string key = request->entries[i].key;
        const kora::HeapText value(getJsonMapValue(request.get(), key.c_str()));
    }
    displayJsonMap(request.get());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // The input as the field's text.
    const kora::SecretBytes body = kora::veltra::decodeParameter(input);
    KV_FUZZ_CHECK(!body.empty() && body.back() == 0 && body.size() <= kora::base64DecodedMaxLength(size) + 1);
    readRequest(reinterpret_cast<const char*>(body.data()));

    // The input as the request a page sends: encoded, then escaped or not.
    const std::string base64 = kora::base64Encode(std::span(data, size));
    KV_FUZZ_CHECK(decodesTo(base64, input));
    KV_FUZZ_CHECK(decodesTo(formEscaped(base64), input));
    const std::string text(input);
    readRequest(text.c_str());
    return 0;
}

std::vector<std::string> fuzzSeedInputs() {
    const auto field = [](std::string_view json) {
        return formEscaped(kora::base64Encode(
            std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size())));
    };
    const std::string secret = "0123456789abcdefghijklmnopqrstuv";
    return {
        field(R"({"FunctionName":"GPKI_Echo","SessionId":"","PathID":"3","LibDir":"kv","ComName":"x"})"),
        field(R"({"FunctionName":"SetValue","channel":"c1","domain_list":"*.example.org;localhost",)"
              R"("value":"v","timeout":"5"})"),
        field(R"({"FunctionName":"Sign","Data":"aGk%3D","Data_VeltraBase64Flag":"true","Path":"a*b",)"
              R"("Path_VeltraFlag":"true","topuidetect":"true","hide_result":"TRUE"})"),
        field(R"({"userPin":"00ff","userPin_VeltraEncryptFlag":"true","Veltra_share_secret":")" + secret + "\"}"),
        "eyJGdW5jdGlvbk5hbWUiOiJFY2hvIn0=",
        "eyJGdW5jdGlvbk5hbWUiOiJFY2hvIn0%3D",
        "e30%2",
    };
}
