// The cost of the driver's channel: the same card-layer calls on one SoftHSM token, with
// the driver in this process and in its child process (KoraVeltraDriverHost). One
// C_GetSessionInfo is one round trip; a signature is the key's look-up in the token
// record's cache plus C_SignInit and C_Sign.
//
// Usage: bench_driver_channel TOKENS_SCRIPT [benchmark options]; the script
// (tests/fixtures/make-softhsm-tokens.sh) makes the tokens in a private folder.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "LxP11/DriverHost.h"
#include "LxP11/LxXP11.h"
#include "platform/Spawn.h"

namespace {

namespace fs = std::filesystem;
using namespace kora::p11;

constexpr const char* kSoftHsm = "/usr/lib/softhsm/libsofthsm2.so";

std::string folder;

struct Token {
    LibraryContext context;
    P11Session session;
    P11Object key;

    // False when the token cannot be opened and logged in to.
    bool open(const std::string& driver) {
        if (LxXP11_MTInit(&context, driver.c_str()) != 0) return false;
        for (CK_ULONG i = 0; i < context.slotCount; ++i) {
            CK_TOKEN_INFO info{};
            if (LxXP11_SetCurrentSlot(&context, i) == 0 && LxXP11_GetTokenInfo(&context, &info) == 0 &&
                std::strncmp(reinterpret_cast<const char*>(info.label), "KoraTest", sizeof info.label) == 0)
                break;
        }
        if (LxXP11_SessionOpenEx(&context, &session, true) != 0 || LxXP11_Login(&session, "123456") != 0)
            return false;
        key.kind = ObjectKind::privateKey;
        std::strcpy(key.label, "sign");
        return true;
    }
    ~Token() {
        if (session.module) (void)LxXP11_SessionClose(&session);
        LxXP11_Final(&context);
    }
};

// The driver in this process is a copy of SoftHSM's library: a file of its own, so a
// module of its own beside the one in the child.
std::string driverFor(bool inChild) {
    return inChild ? std::string(kSoftHsm) : folder + "/softhsm-in-process.so";
}

void sessionInfo(benchmark::State& state) {
    const bool inChild = state.range(0) != 0;
    setDriversInChildProcesses(inChild);
    Token token;
    if (!token.open(driverFor(inChild))) {
        state.SkipWithError("the token does not open");
        return;
    }
    for (auto _ : state) {
        int loggedIn = 0;
        if (LxXP11_GetSessionInfo(&token.session, &loggedIn) != 0) state.SkipWithError("C_GetSessionInfo");
        benchmark::DoNotOptimize(loggedIn);
    }
    state.SetLabel(inChild ? "child" : "in process");
}

void signature(benchmark::State& state) {
    const bool inChild = state.range(0) != 0;
    setDriversInChildProcesses(inChild);
    Token token;
    if (!token.open(driverFor(inChild))) {
        state.SkipWithError("the token does not open");
        return;
    }
    std::vector<std::uint8_t> input(32, 0x5A);
    std::vector<std::uint8_t> output(512);
    for (auto _ : state) {
        CK_ULONG length = output.size();
        if (LxXP11_Encrypt(&token.session, &token.key, input.data(), input.size(), output.data(), &length,
                           kPaddingPkcs1) != 0)
            state.SkipWithError("C_Sign");
    }
    state.SetLabel(inChild ? "child" : "in process");
}

BENCHMARK(sessionInfo)->Arg(0)->Arg(1);
BENCHMARK(signature)->Arg(0)->Arg(1);

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TOKENS_SCRIPT [benchmark options]\n", argv[0]);
        return 2;
    }
    char scratch[] = "/tmp/kv-driver-channel-XXXXXX";
    if (mkdtemp(scratch) == nullptr) return 1;
    folder = scratch;
    const std::string tokens = folder + "/tokens";
    int status = 1;
    if (kora::platform::runAndWait({"bash", argv[1], tokens}) == 0) {
        setenv("SOFTHSM2_CONF", (tokens + "/softhsm2.conf").c_str(), 1);
        fs::copy_file(kSoftHsm, driverFor(false));
        int rest = argc - 1;
        benchmark::Initialize(&rest, argv + 1);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        status = 0;
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return status;
}
