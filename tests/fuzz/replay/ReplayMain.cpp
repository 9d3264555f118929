// Drives a fuzz target without libFuzzer: a deterministic stream of random inputs and of
// truncated, mutated and spliced copies of the target's seed inputs. Every input sits in
// a heap block of exactly its size, so the sanitizers catch a read past its end.
//
// Usage: fuzz_x [-runs=N] [-seed=S] [file...]
//   With files, runs each file once (to replay a finding) and nothing else.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "../FuzzSeeds.h"

namespace {

using Random = std::mt19937_64;

void runOne(const std::string& input) {
    const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[input.size() ? input.size() : 1]);
    std::memcpy(block.get(), input.data(), input.size());
    LLVMFuzzerTestOneInput(block.get(), input.size());
}

std::size_t below(Random& random, std::size_t bound) {
    return bound == 0 ? 0 : random() % bound;
}

// Bytes that matter to the targets: JSON syntax, escapes, hex and base64 digits, flags.
const std::string kDictionary[] = {
    "{",
    "}",
    "[",
    "]",
    ":",
    ",",
    "\"",
    "\\",
    "\\n",
    "\\\"",
    "\\u000f",
    "\\u00",
    "true",
    "TRUE",
    "false",
    "*",
    "%2B",
    "%2F",
    "%3D",
    "=",
    "==VeltraSlash==",
    "_VeltraFlag",
    "_VeltraSlashFlag",
    "_VeltraBase64Flag",
    "_VeltraEncryptFlag",
    "_VeltraHide",
    "Veltra_share_secret",
    "topui",
    "0f",
    "A9",
};

std::string randomInput(Random& random) {
    std::string input;
    const std::size_t length = below(random, 300);
    while (input.size() < length) {
        if (random() % 3 == 0)
            input += kDictionary[below(random, std::size(kDictionary))];
        else
            input += static_cast<char>(random() % 2 ? random() % 256 : 32 + random() % 95);
    }
    return input;
}

std::string mutate(Random& random, std::string input, const std::vector<std::string>& seeds) {
    const int edits = 1 + static_cast<int>(below(random, 4));
    for (int i = 0; i < edits; ++i) {
        const std::size_t at = below(random, input.size() + 1);
        switch (random() % 7) {
        case 0:
            input.resize(below(random, input.size() + 1));
            break; // truncate
        case 1:
            if (!input.empty())
                input[below(random, input.size())] ^= static_cast<char>(1u << below(random, 8));
            break;
        case 2:
            input.insert(at, 1, static_cast<char>(random() % 256));
            break;
        case 3:
            input.erase(at, 1 + below(random, 8));
            break;
        case 4:
            input.insert(at, kDictionary[below(random, std::size(kDictionary))]);
            break;
        case 5:
            input.insert(at, input.substr(below(random, input.size() + 1), below(random, 32)));
            break;
        default: { // splice with another seed
            const std::string& other = seeds[below(random, seeds.size())];
            input = input.substr(0, at) + other.substr(below(random, other.size() + 1));
            break;
        }
        }
    }
    return input;
}

std::string readFile(const char* path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "cannot read %s\n", path);
        std::exit(2);
    }
    return std::string(std::istreambuf_iterator<char>(file), {});
}

} // namespace

int main(int argc, char** argv) {
    long runs = 20000;
    unsigned long long seed = 20240305;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "-runs=", 6) == 0)
            runs = std::strtol(argv[i] + 6, nullptr, 10);
        else if (std::strncmp(argv[i], "-seed=", 6) == 0)
            seed = std::strtoull(argv[i] + 6, nullptr, 10);
        else
            files.push_back(argv[i]);
    }
    // What the targets themselves print is not part of the result.
    const int devNull = open("/dev/null", O_WRONLY);
    if (devNull >= 0) {
        std::fflush(stdout);
        dup2(devNull, STDOUT_FILENO);
        close(devNull);
    }

    if (!files.empty()) {
        for (const char* path : files)
            runOne(readFile(path));
        std::fprintf(stderr, "replayed %zu file(s)\n", files.size());
        return 0;
    }

    const std::vector<std::string> seeds = fuzzSeedInputs();
    for (const std::string& input : seeds)
        runOne(input);
    Random random(seed);
    for (long run = 0; run < runs; ++run) {
        if (seeds.empty() || random() % 4 == 0)
            runOne(randomInput(random));
        else
            runOne(mutate(random, seeds[below(random, seeds.size())], seeds));
    }
    std::fprintf(stderr, "%zu seed(s) and %ld generated inputs (seed %llu) ran cleanly\n", seeds.size(), runs,
                 seed);
    return 0;
}
