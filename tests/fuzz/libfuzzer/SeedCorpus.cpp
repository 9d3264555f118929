// In the libFuzzer build: with KV_FUZZ_WRITE_SEEDS=<folder> in the environment, a fuzz
// program writes its seed inputs (fuzzSeedInputs) into the folder as corpus files and
// ends, so that scripts/fuzz.sh starts every corpus from the same valid inputs the
// replay programs mutate.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "../FuzzSeeds.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* folder = std::getenv("KV_FUZZ_WRITE_SEEDS");
    if (folder == nullptr || *folder == '\0') return 0;
    int index = 0;
    for (const std::string& seed : fuzzSeedInputs()) {
        const std::string path = std::string(folder) + "/seed-" + std::to_string(index++);
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(seed.data(), static_cast<std::streamsize>(seed.size()));
        if (!file) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            std::exit(2);
        }
    }
    std::fprintf(stderr, "wrote %d seed(s) to %s\n", index, folder);
    std::exit(0);
}
