// The request record's round trip for a realistic 20-key signing request: parse, read
// every parameter, write the response text, free. Next to it, RapidJSON's DOM parse of
// the same text alone, as the yardstick.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <rapidjson/document.h>

// jsmn alone, for the share of the round trip that the tokenizer itself takes.
#define JSMN_STATIC
#include <jsmn.h>

#include "VeltraUtil/Base64.h"
#include "VeltraUtil/JsonMap.h"

namespace {

// ~1.5 KB of data to sign, base64 with "+", "/" and "=" written as the page's URL
// encoding writes them.
std::string dataToSign() {
    // The fixed seed gives the same bytes on every run, so the text and its length stay the same
    // between runs. The 1530 bytes encode to 2040 base64 characters before escaping.
    std::mt19937 random(2048);
    std::vector<std::uint8_t> bytes(1530);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    std::string escaped;
    // Each '+', '/' or '=' grows from one character to three as it becomes its percent escape, so
    // the final length depends on how many the seeded bytes produce.
    for (char c : kora::base64Encode(bytes)) {
        if (c == '+')
            escaped += "%2B";
        else if (c == '/')
            escaped += "%2F";
        else if (c == '=')
            escaped += "%3D";
        else
            escaped += c;
    }
    return escaped;
}

// The static is built on the first call, so the random fill and encoding are paid once and not
// inside any timed loop. The keys double as the lookup list for the read benchmarks.
const std::vector<std::pair<std::string, std::string>>& requestMembers() {
    static const std::vector<std::pair<std::string, std::string>> members = {
        {"FunctionName", "SignData"},
        {"PathID", "0"},
        {"SessionId", "5f2c9a7e-3b1d-4c8a-9e6f-0d2b7a41c553"},
        {"iFlags", "0x10000"},
        {"Data", dataToSign()},
        {"Data_VeltraBase64Flag", "true"},
        {"CertPath", "C:*Users*kora*AppData*Local*KoraVeltra*certs*user.p12"},
        {"CertPath_VeltraFlag", "true"},
        {"userPin", "123456"},
        {"userPin_VeltraHide", "true"},
        {"IssuerDN", "CN=Kora Test Issuing CA 01, OU=Certification Services, O=Kora, C=TW"},
        {"SerialNumber", "0A1B2C3D4E5F60718293A4B5C6D7E8F9"},
        {"SubjectCN", "Test User 01"},
        {"KeyUsage", "digitalSignature,nonRepudiation"},
        {"HashAlgorithm", "SHA256"},
        {"SignFormat", "PKCS7"},
        {"ReaderName", "Virtual PCD 00 00"},
        {"Origin", "https://sign.example.com.tw"},
        {"Timeout", "30"},
        {"Language", "zh-TW"},
    };
    return members;
}

// Values go between quotes without JSON escaping; none of the members above holds a quote or
// backslash, and the escaped data is only letters, digits and '%'.
const std::string& requestText() {
    static const std::string text = [] {
        std::string json = "{";
        for (const auto& [key, value] : requestMembers()) {
            // A size above 1 means a member already follows the "{", so every member but the first
            // gets a leading comma: {"a":"1","b":"2"}.
            if (json.size() > 1) json += ",";
            json += "\"" + key + "\":\"" + value + "\"";
        }
        return json + "}";
    }();
    return text;
}

void jsonMapRoundTrip(benchmark::State& state) {
    // The pointer stays valid because it points into the function-local static string, which lives
    // until the program exits.
    const char* text = requestText().c_str();
    // The keys are gathered before the loop so that the timing covers only the map's own calls.
    std::vector<const char*> keys;
    for (const auto& member : requestMembers())
        keys.push_back(member.first.c_str());
    for (auto _ : state) {
        JsonMap* map = parseJsonMap(text);
        if (map == nullptr) {
            state.SkipWithError("parse failed");
            break;
        }
        for (const char* key : keys) {
            // Each value comes back as its own buffer that is released with std::free, so that
            // allocation counts toward the round trip.
            char* value = getJsonMapValue(map, key);
            benchmark::DoNotOptimize(value);
            std::free(value);
        }
        char* response = jsonMapToString(map);
        benchmark::DoNotOptimize(response);
        std::free(response);
        // The map is freed last, after the response text has been written from it.
        freeJsonMap(map);
    }
    // Iterations times text length, so the report shows bytes per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(requestText().size()));
}
BENCHMARK(jsonMapRoundTrip);

void rapidJsonDomParse(benchmark::State& state) {
    const char* text = requestText().c_str();
    for (auto _ : state) {
        // The document is built inside the loop, so its allocation and teardown are timed,
        // matching the parse and free of the round trip.
        rapidjson::Document document;
        document.Parse(text);
        if (document.HasParseError()) {
            state.SkipWithError("parse failed");
            break;
        }
        benchmark::DoNotOptimize(document.MemberCount());
        // This keeps the compiler from treating the parsed document as unused and dropping the
        // work.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(requestText().size()));
}
BENCHMARK(rapidJsonDomParse);

// ---- the round trip's parts, to see where its time goes ----

void jsmnTokeniseOnly(benchmark::State& state) {
    const std::string& text = requestText();
    // The token buffer is allocated once, so only tokenizing is timed.
    std::vector<jsmntok_t> tokens(kJsonMapTokenCount);
    for (auto _ : state) {
        jsmn_parser parser;
        // The parser is reset on each pass; otherwise jsmn_parse would resume from the position
        // where the last pass ended.
        jsmn_init(&parser);
        benchmark::DoNotOptimize(jsmn_parse(&parser, text.data(), text.size(), tokens.data(),
                                            static_cast<unsigned>(tokens.size())));
    }
}
BENCHMARK(jsmnTokeniseOnly);

void jsonMapParseAndFree(benchmark::State& state) {
    const char* text = requestText().c_str();
    for (auto _ : state)
        freeJsonMap(parseJsonMap(text));
}
BENCHMARK(jsonMapParseAndFree);

void jsonMapReadEveryKey(benchmark::State& state) {
    // The map is parsed once and held by JsonMapPtr, so only the lookups and their frees are
    // timed.
    const kora::JsonMapPtr map(parseJsonMap(requestText().c_str()));
    for (auto _ : state)
        for (const auto& member : requestMembers())
            std::free(getJsonMapValue(map.get(), member.first.c_str()));
}
BENCHMARK(jsonMapReadEveryKey);

void jsonMapResponseText(benchmark::State& state) {
    const kora::JsonMapPtr map(parseJsonMap(requestText().c_str()));
    for (auto _ : state)
        std::free(jsonMapToString(map.get()));
}
BENCHMARK(jsonMapResponseText);

} // namespace

// Supplies main, which reads the benchmark flags and runs every registered benchmark.
BENCHMARK_MAIN();
