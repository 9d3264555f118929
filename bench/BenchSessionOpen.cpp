// Opening a page session with the real adapter: copy the adapter into the session's
// folder, load the copy, bind its entries, unlock it for the page's origin and ask its
// version. Only open() is timed; the release that frees the slot again is not.
//
// The program folder is the build's (KV_BENCH_PROGRAM_FOLDER), or the folder named by the
// environment variable of the same name.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <variant>

#include <dlfcn.h>

#include "VeltraSession/SessionTable.h"

#ifndef KV_BENCH_PROGRAM_FOLDER
#error "KV_BENCH_PROGRAM_FOLDER names the build's program folder"
#endif

namespace {

namespace fs = std::filesystem;
using kora::session::OpenFailure;
using kora::session::SessionTable;

constexpr const char* kGpkiPathId = "4F9019A8009B4B2899BF1B758D2157EB";
constexpr const char* kGpkiAdapterName = "KoraLxGPKICryptATLADPT";
constexpr const char* kOrigin = "https://localhost";

// A private working folder for the session copies, removed again at exit.
class ScratchFolder {
  public:
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "bench_session_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const fs::path& path() const noexcept { return path_; }

  private:
    fs::path path_;
};

fs::path programFolder() {
    const char* chosen = std::getenv("KV_BENCH_PROGRAM_FOLDER");
    return chosen != nullptr && *chosen != '\0' ? fs::path(chosen) : fs::path(KV_BENCH_PROGRAM_FOLDER);
}

// A session table with its own working folder, prepared at construction. Each
// benchmark has its own, so that the copies they load never share a path.
class PreparedTable {
  public:
    PreparedTable() {
        // The adapter finds the component through the registry beside the programs; this
        // program does not live there.
        ::setenv("KORAVELTRA_COM_REGISTRY", (programFolder() / "com-classes.reg").c_str(), 1);
        table_.prepare(scratch_.path() / "KoraVeltra", programFolder());
    }
    SessionTable& table() noexcept { return table_; }

  private:
    ScratchFolder scratch_; // declared first: the table releases its sessions before it goes
    SessionTable table_;
};

struct OpenOutcome {
    double seconds = 0;
    std::optional<std::string> failure; // the result text when open() gave no slot
};

// Opens a session in slot 0 (the table is empty between iterations), times it, and
// releases it again.
OpenOutcome openAndRelease(SessionTable& table, std::string sessionId) {
    OpenOutcome outcome;
    const auto started = std::chrono::steady_clock::now();
    const auto opened = table.open({std::move(sessionId), kGpkiPathId, "", "", kOrigin});
    outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (const auto* failure = std::get_if<OpenFailure>(&opened))
        outcome.failure = failure->result.value_or("none");
    else
        table.release(std::get<int>(opened));
    return outcome;
}

// The adapter keeps thread-local objects with destructors; while the thread that made
// them lives, the loader will not unload the adapter, and dlclose leaves it mapped. Once
// that thread has ended, a load-only open and a close let the loader unload the copy.
void unloadLeftCopy(const SessionTable& table) {
    const auto copy = table.sessionCopyPath(0, kGpkiAdapterName);
    if (void* handle = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_NOLOAD)) ::dlclose(handle);
}

// Every session on a thread of its own that ends afterwards, so that each open copies,
// maps and relocates a new adapter: the cost of a new session as designed.
void sessionOpenFresh(benchmark::State& state) {
    static PreparedTable prepared;
    SessionTable& table = prepared.table();
    int counter = 0;
    for (auto _ : state) {
        OpenOutcome outcome;
        std::thread worker(
            [&] { outcome = openAndRelease(table, "FRESH" + std::to_string(counter++) + "_SID"); });
        worker.join();
        unloadLeftCopy(table);
        state.SetIterationTime(outcome.seconds);
        if (outcome.failure) {
            state.SkipWithError(("open failed, result " + *outcome.failure).c_str());
            break;
        }
    }
}
BENCHMARK(sessionOpenFresh)->UseManualTime()->Unit(benchmark::kMillisecond);

// Every session on the one long-lived thread, as the service's listener thread does:
// after the first, dlopen finds the earlier copy of the slot still mapped and hands it
// back, so this times the file copy, unlock and version without a new load.
void sessionOpenSameThread(benchmark::State& state) {
    static PreparedTable prepared;
    SessionTable& table = prepared.table();
    int counter = 0;
    for (auto _ : state) {
        const auto outcome = openAndRelease(table, "SAME" + std::to_string(counter++) + "_SID");
        state.SetIterationTime(outcome.seconds);
        if (outcome.failure) {
            state.SkipWithError(("open failed, result " + *outcome.failure).c_str());
            break;
        }
    }
}
BENCHMARK(sessionOpenSameThread)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
