// Writing the crash dump from the signal handler: only async-signal-safe calls (open,
// read, write, unlinkat, getdents64, fstatat, nanosleep, time), everything else prepared
// when the writer is registered.
#include "Veltra/CrashDumpWriter.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include "DumpFolderEntry.h"
#include "SignalSafeText.h"
#include "platform/Files.h"
#include "Veltra/CrashHandlers.h"

namespace kora::crash {
namespace {

constexpr std::size_t kMaxPath = 4096;
constexpr std::size_t kMaxName = 256;
// Once this many family files are stored, further ones in the folder are neither counted nor
// removed by writeDump.
constexpr std::size_t kMaxFamilyFiles = 64;
constexpr int kBacktraceDepth = 64;
constexpr int kDeleteRetries = 2;   // further attempts after a failed deletion
constexpr int kRetryPauseSeconds = 2;

// Prepared at registration, read by the handler.
struct Prepared {
    char folder[kMaxPath] = {};
    char prefix[kMaxName] = {};
    char version[kMaxName] = {};
    char buildId[kMaxName] = {};
    // Replaced by the settings at registration; 0 turns off the removal of old dumps in writeDump.
    unsigned keep = 3;
    char family[kMaxFamilyFiles][kMaxName] = {}; // names found in the folder
} prepared;

// Text that does not fit with its terminating zero is refused, not truncated: a 256-character
// prefix in the 256-byte field fails and registration returns false.
bool copyInto(char* target, std::size_t size, const std::string& text) {
    if (text.size() >= size) return false;
    std::memcpy(target, text.c_str(), text.size() + 1);
    return true;
}

// "<prefix><10 digits>.dmp", the whole name.
bool isFamilyName(const char* name) noexcept {
    const std::size_t prefixLength = std::strlen(prepared.prefix);
    if (std::strncmp(name, prepared.prefix, prefixLength) != 0) return false;
    const char* rest = name + prefixLength;
    // A name that ends early fails on its terminating zero, so no byte past the name is read.
    for (int i = 0; i < 10; ++i)
        if (rest[i] < '0' || rest[i] > '9') return false;
    return std::strcmp(rest + 10, ".dmp") == 0;
}

// A record of getdents64 (glibc's readdir allocates; the system call does not).
struct LinuxDirent64 {
    ino64_t inode;
    off64_t offset;
    unsigned short length;
    unsigned char type;
    char name[1]; // runs on to the record's length
};

// The regular files of the family directly in the folder, sorted (oldest first); their count.
std::size_t listFamily(int folder) noexcept {
    std::size_t count = 0;
    alignas(8) char buffer[4096];
    for (;;) {
        // Each call continues where the last one stopped; 0 ends the listing, and so does a
        // negative result (an error).
        const long got = syscall(SYS_getdents64, folder, buffer, sizeof buffer);
        if (got <= 0) break;
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + at);
            // The offset moves by the record's own length before any check, so a skipped entry
            // still advances the walk.
            at += entry->length;
            if (!isFamilyName(entry->name) || count == kMaxFamilyFiles) continue;
            // Only regular files count, so a directory or link named like a dump is never deleted.
            if (std::strlen(entry->name) >= kMaxName || !detail::isRegularEntry(folder, entry->name, entry->type))
                continue;
            std::strcpy(prepared.family[count++], entry->name);
        }
    }
    // Insertion sort: the ten-digit stamp makes the name order the order of age.
    for (std::size_t i = 1; i < count; ++i)
        for (std::size_t j = i; j > 0 && std::strcmp(prepared.family[j - 1], prepared.family[j]) > 0; --j) {
            char swap[kMaxName];
            std::strcpy(swap, prepared.family[j]);
            std::strcpy(prepared.family[j], prepared.family[j - 1]);
            std::strcpy(prepared.family[j - 1], swap);
        }
    return count;
}

// One attempt plus kDeleteRetries more with 2-second pauses: at most three unlinks and 4 seconds
// of waiting. An entry that is already gone counts as removed.
bool removeWithRetries(int folder, const char* name) noexcept {
    for (int attempt = 0;; ++attempt) {
        if (unlinkat(folder, name, 0) == 0 || errno == ENOENT) return true;
        if (attempt == kDeleteRetries) return false;
        timespec pause{kRetryPauseSeconds, 0};
        // nanosleep writes the remaining time back into pause, so an interrupted sleep resumes
        // instead of starting over.
        while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
        }
    }
}

const char* signalName(int signal) noexcept {
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

void writeRegisters(SignalSafeText& out, const void* context) noexcept {
    if (context == nullptr) return;
#if defined(__x86_64__)
    static constexpr struct {
        const char* name;
        int index;
    } kRegisters[] = {
        {"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP}, {"rax", REG_RAX}, {"rbx", REG_RBX}, {"rcx", REG_RCX},
        {"rdx", REG_RDX}, {"rsi", REG_RSI}, {"rdi", REG_RDI}, {"r8", REG_R8},   {"r9", REG_R9},   {"r10", REG_R10},
        {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14}, {"r15", REG_R15}, {"efl", REG_EFL},
    };
    // gregs is indexed by the REG_* constants. The context is the third argument the kernel passed
    // to the signal handler.
    const auto* registers = static_cast<const ucontext_t*>(context)->uc_mcontext.gregs;
    out.text("Registers:\n");
    for (const auto& r : kRegisters)
        out.text("  ").text(r.name).text(" ").hex(static_cast<std::uint64_t>(registers[r.index])).text("\n");
#else
    out.text("Registers: not recorded on this architecture\n");
#endif
}

void writeThreads(SignalSafeText& out) noexcept {
    // The handler runs on the crashing thread, so its own thread id names the thread that crashed.
    out.text("Threads (crashing: ").decimal(static_cast<std::int64_t>(syscall(SYS_gettid))).text("):");
    const int tasks = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tasks >= 0) {
        alignas(8) char buffer[4096];
        long got = 0;
        while ((got = syscall(SYS_getdents64, tasks, buffer, sizeof buffer)) > 0) {
            for (long at = 0; at < got;) {
                const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + at);
                at += entry->length;
                // Skips the "." and ".." records; every other name is a thread id of this process.
                if (entry->name[0] != '.') out.text(" ").text(entry->name);
            }
        }
        close(tasks);
    }
    out.text("\n");
}

void copyFile(SignalSafeText& out, const char* path) noexcept {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char buffer[1024];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) out.bytes(buffer, static_cast<std::size_t>(got));
    close(fd);
}

// Runs inside the signal handler. It trims the old dumps, creates the new file and writes the
// header, registers and threads through a buffer, then the back-trace straight to the file, then
// the memory map.
void writeDump(const CrashInfo& crash, void*) noexcept {
    const int folder = open(prepared.folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return;
    const std::size_t found = listFamily(folder);
    if (prepared.keep > 0 && found >= prepared.keep) {
        // Removes all but the keep-1 newest: with keep 3 and five old dumps, i runs 0, 1, 2, so
        // two remain and the new one makes three. If one removal fails, no dump is written rather
        // than going over the limit.
        for (std::size_t i = 0; i + (prepared.keep - 1) < found; ++i) {
            if (!removeWithRetries(folder, prepared.family[i])) {
                // The temporary object is destroyed at the end of the statement, so the message is
                // flushed at once.
                SignalSafeText(STDERR_FILENO).text("KoraVeltra crash dump: Retry timeout\n");
                close(folder);
                return;
            }
        }
    }

    char name[kMaxName];
    {
        const std::size_t prefixLength = std::strlen(prepared.prefix);
        std::memcpy(name, prepared.prefix, prefixLength);
        std::uint64_t seconds = static_cast<std::uint64_t>(time(nullptr));
        // Writes the lowest ten decimal digits of the seconds from the right, zero-padded: 1234
        // seconds gives "0000001234".
        for (int i = 9; i >= 0; --i, seconds /= 10) name[prefixLength + static_cast<std::size_t>(i)] = static_cast<char>('0' + seconds % 10);
        // Five bytes, so the terminating zero is copied too.
        std::memcpy(name + prefixLength + 10, ".dmp", 5);
    }
    // Always a new file of the user's own: never through a planted link, never over
    // someone else's file.
    const int dump = openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The folder descriptor is no longer needed once the dump file is open.
    close(folder);
    if (dump < 0) return;

    {
        SignalSafeText out(dump);
        out.text("KoraVeltra crash dump\n");
        out.text("Version: ").text(prepared.version).text("\n");
        out.text("Build id: ").text(prepared.buildId).text("\n");
        out.text("Process: ").decimal(getpid()).text("\n");
        out.text("Signal: ").decimal(crash.signal).text(" (").text(signalName(crash.signal)).text("), code ")
            .decimal(crash.code).text("\n");
        out.text("Fault address: ").hex(reinterpret_cast<std::uintptr_t>(crash.address)).text("\n");
        writeRegisters(out, crash.context);
        writeThreads(out);
        out.text("Back-trace of the crashing thread:\n");
        // Everything buffered must reach the file before backtrace_symbols_fd writes directly to
        // the same descriptor.
        out.flush();
    }
    void* frames[kBacktraceDepth];
    const int depth = backtrace(frames, kBacktraceDepth);
    // backtrace_symbols_fd writes the symbol lines to the descriptor without allocating, unlike
    // backtrace_symbols.
    backtrace_symbols_fd(frames, depth, dump);
    {
        SignalSafeText out(dump);
        out.text("Memory map:\n");
        copyFile(out, "/proc/self/maps");
    }
    close(dump);
}

// The GNU build id of the program, as hex, from its note section.
std::string programBuildId() {
    // Called at registration, outside the handler, so it may allocate. An empty result is recorded
    // as the build id.
    std::string id;
    const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return id;
    // The notes sit near the start of the file.
    std::string head(64 * 1024, '\0');
    // A single read of at most 64 KiB; a note past that point is not found.
    const ssize_t got = read(fd, head.data(), head.size());
    close(fd);
    if (got <= 0) return id;
    head.resize(static_cast<std::size_t>(got));
    const std::string marker("GNU\0", 4);
    for (std::size_t at = head.find(marker); at != std::string::npos; at = head.find(marker, at + 1)) {
        // Before the name "GNU\0", an ELF note header holds three 4-byte words: name size,
        // descriptor size and type. At least 12 bytes must come before the marker.
        if (at < 12) continue;
        std::uint32_t descriptionSize = 0, type = 0;
        // Read in host byte order, which is also the order of the running program's own file.
        std::memcpy(&descriptionSize, head.data() + at - 8, 4);
        std::memcpy(&type, head.data() + at - 4, 4);
        if (type != 3 /* NT_GNU_BUILD_ID */ || descriptionSize == 0 || descriptionSize > 64 ||
            at + 4 + descriptionSize > head.size())
            continue;
        for (std::uint32_t i = 0; i < descriptionSize; ++i) {
            // High nibble first: the byte 0x3f becomes "3f". A 20-byte descriptor gives 40 hex
            // characters.
            const auto byte = static_cast<unsigned char>(head[at + 4 + i]);
            id += "0123456789abcdef"[byte >> 4];
            id += "0123456789abcdef"[byte & 0xf];
        }
        break;
    }
    return id;
}

} // namespace

bool detail::isRegularEntry(int folder, const char* name, unsigned char type) noexcept {
    if (type != DT_UNKNOWN) return type == DT_REG;
    struct stat info {};
    return fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
}

bool registerCrashDumpWriter(const DumpSettings& settings) {
    // Dumps name the program's code and data: their folder is the user's alone.
    if (settings.folder.empty() || !platform::makePrivateFolder(settings.folder)) return false;
    // A field that does not fit fails registration before any handler is installed.
    if (!copyInto(prepared.folder, sizeof prepared.folder, settings.folder.string()) ||
        !copyInto(prepared.prefix, sizeof prepared.prefix, settings.prefix) ||
        !copyInto(prepared.version, sizeof prepared.version, settings.version) ||
        !copyInto(prepared.buildId, sizeof prepared.buildId, programBuildId()))
        return false;
    prepared.keep = settings.keep;
    // The first back-trace loads the unwinder; that must not happen inside the handler.
    void* frames[4];
    backtrace(frames, 4);
    // The handlers go in before the callback is added. registerCrashCallback returns false when
    // its table already holds 8 callbacks.
    installFatalSignalHandlers();
    return registerCrashCallback(writeDump, nullptr);
}

} // namespace kora::crash
