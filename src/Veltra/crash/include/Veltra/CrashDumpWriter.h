#pragma once
// The crash-dump writer: on a crash, a readable text file "<prefix><10 digits>.dmp" in a
// private folder, the newest few kept. It holds the signal, the fault address, the
// registers, the crashing thread's back-trace with symbol names, the other threads'
// ids, /proc/self/maps and the program's version and build id; never the contents of
// the heap or the stack beyond return addresses (PINs, keys and decrypted data live there).
#include <filesystem>
#include <string>

namespace kora::crash {

struct DumpSettings {
    std::filesystem::path folder; // made 0700 when missing; no dumps when empty
    std::string prefix = "KoraVeltra";
    unsigned keep = 3;            // the new dump and the keep-1 newest old ones stay
    std::string version;          // shown in the dump
};

// Prepares everything the writer needs (it allocates nothing when it runs) and registers
// it with the dispatcher, which it installs. Once per process; false when the folder
// cannot be made.
bool registerCrashDumpWriter(const DumpSettings& settings);

} // namespace kora::crash
