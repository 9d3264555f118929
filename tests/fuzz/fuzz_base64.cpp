// Base64 decoding of arbitrary text, and encoding of arbitrary bytes, with round trips.
#include <string_view>

#include "FuzzSeeds.h"
#include "VeltraUtil/Base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::uint8_t> decoded = kora::base64DecodePrefix(text);
    KV_FUZZ_CHECK(decoded.size() <= kora::base64DecodedMaxLength(size));
    // What was decoded encodes and decodes to the same bytes.
    KV_FUZZ_CHECK(kora::base64DecodePrefix(kora::base64Encode(decoded)) == decoded);

    const std::string encoded = kora::base64Encode(std::span(data, size));
    KV_FUZZ_CHECK(encoded.size() == kora::base64EncodedLength(size));
    const std::vector<std::uint8_t> again = kora::base64DecodePrefix(encoded);
    KV_FUZZ_CHECK(again.size() == size && std::equal(again.begin(), again.end(), data));
    return 0;
}

std::vector<std::string> fuzzSeedInputs() {
    return {"Zm9vYmFy", "Zm9vYg==", "Zm9vYmE=", "+/+/", "QUJD\nREVG", "YQ", std::string("\0\xff\x80", 3)};
}
