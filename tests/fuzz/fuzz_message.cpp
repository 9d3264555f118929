// A received instruction datagram over arbitrary bytes: the receiver parses the signed
// message and verifies its age and hash; nothing a page or another program can write
// without the user's message secret is acted on. The same fields signed now with the
// secret and sent again are acted on, whatever the message text holds, as long as it
// keeps to what the wire format can carry.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <unistd.h>

#include "FuzzSeeds.h"
#include "Receivers.h"
#include "VeltraUtil/Message.h"

namespace {

constexpr const char* kChannel = "KoraVeltra.exe";

int actions = 0;
void count() { ++actions; }

// The user's message secret lives in a private folder of this run, not the user's own.
class PrivateConfig {
public:
    PrivateConfig() {
        char folder[] = "/tmp/kv-fuzz-message-XXXXXX";
        if (::mkdtemp(folder) == nullptr) std::abort();
        folder_ = folder;
        ::setenv("XDG_CONFIG_HOME", folder, 1);
        ::setenv("XDG_RUNTIME_DIR", folder, 1);
        auto& callbacks = veltraMessageCallbacks();
        callbacks.start = callbacks.stop = callbacks.restart = callbacks.final = callbacks.about = count;
    }
    PrivateConfig(const PrivateConfig&) = delete;
    PrivateConfig& operator=(const PrivateConfig&) = delete;
    ~PrivateConfig() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

private:
    std::filesystem::path folder_;
};

void receive(std::string payload) {
    static const PrivateConfig config;
    kora::platform::ReceivedDatagram datagram;
    datagram.payload = std::move(payload);
    datagram.senderUid = ::geteuid();
    kora::message::handleDatagram(kChannel, datagram);
}

constexpr const char* kInstructions[] = {kVeltraInstructionStart, kVeltraInstructionStop,
                                         kVeltraInstructionRestart, kVeltraInstructionSuicide,
                                         kVeltraInstructionShowAbout};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    actions = 0;
    receive(input);
    KV_FUZZ_CHECK(actions == 0);

    // The parsed fields, signed afresh for this channel with one of the instructions.
    const VeltraMessage parsed = parseVeltraMessage(input.c_str());
    const char* instruction = kInstructions[size % std::size(kInstructions)];
    VeltraMessage honest = makeVeltraMessage(kChannel, instruction, getVeltraTimeValue());
    // A number of its own, as a sender's nonce: the same text within a second is a replay.
    static unsigned long sent = 0;
    honest.message = parsed.message + "#" + std::to_string(++sent);
    honest.hash = hashVeltraMessage(honest);
    KV_FUZZ_CHECK(honest.hash.size() == 128);
    const std::string wire = formatVeltraMessage(honest);
    receive(wire);
    const bool plain = parsed.message.find_first_of("\"\\") == std::string::npos;
    KV_FUZZ_CHECK(!plain || actions == 1);

    // Any change to a signed field is refused.
    if (!parsed.message.empty()) {
        VeltraMessage altered = honest;
        altered.message.back() = altered.message.back() == 'x' ? 'y' : 'x';
        actions = 0;
        receive(formatVeltraMessage(altered));
        KV_FUZZ_CHECK(actions == 0);
    }
    return 0;
}

std::vector<std::string> fuzzSeedInputs() {
    return {
        R"({"From":"KoraVeltraMonitor.exe", "To":"KoraVeltra.exe", "Instruction":"VeltraInstruction_Stop", )"
        R"("Message":"", "TimeValue":"65f1a2b3", "HashValue":")" + std::string(128, 'A') + "\"}",
        R"({"From":"x","To":"KoraVeltra.exe","Instruction":"VeltraInstruction_Suicide","Message":"bye now",)"
        R"("TimeValue":"ffffffffffffffffffff","HashValue":"00"})",
        R"({"To":"KoraMonitor","Message":"a \"quoted\" text","TimeValue":"0"})",
        R"({"Message":"x","Message":"y","TimeValue":"g1"})",
    };
}
