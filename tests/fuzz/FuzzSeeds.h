#pragma once
// Every fuzz target names a few valid inputs. The replay program mutates them; a libFuzzer
// build does not need them (give it a corpus folder instead).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

std::vector<std::string> fuzzSeedInputs();

// Stops the run in a way both libFuzzer and the replay program report as a finding.
#define KV_FUZZ_CHECK(condition)                                                                             \
    do {                                                                                                     \
        if (!(condition)) __builtin_trap();                                                                  \
    } while (false)
