// The signed message: freshness, hash over every field, the per-user secret.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include <sys/stat.h>

#include "LogCapture.h"
#include "TempFolder.h"
#include "VeltraUtil/Message.h"

namespace {

using kora::test::LogCapture;
using kora::test::ScopedEnv;
using kora::test::TempFolder;

// The recipient named in every message here.
constexpr const char* kTo = "KoraVeltra.exe";

// Each test gets its own XDG_CONFIG_HOME, so the secret file is made fresh for it.
class VeltraMessageCheck : public ::testing::Test {
protected:
    TempFolder config_;
    ScopedEnv configHome_{"XDG_CONFIG_HOME", config_.path().string()};

    std::filesystem::path secretFile() const { return config_ / "KoraVeltra" / "message-secret"; }
};

TEST_F(VeltraMessageCheck, freshnessIsTwoSecondsOnTheWholeDate) {
    struct Case {
        const char* what;
        std::int64_t age;
        bool passes;
    };
    // Ages are seconds subtracted from the current time value. A month or a year back at the same
    // day and time fails, so the whole date counts, not just the time of day.
    const Case cases[] = {
        {"just made", 0, true},
        {"two seconds old", 2, true},
        {"three seconds old", 3, false},
        {"same day and time a month earlier", 31 * 24 * 3600, false},
        {"same day and time a year earlier", 365 * 24 * 3600, false},
        {"one second from the future", -1, false},
    };
    for (const auto& c : cases) {
        LogCapture log;
        const VeltraMessage message = makeVeltraMessage(kTo, kVeltraInstructionSuicide, getVeltraTimeValue() - c.age);
        EXPECT_EQ(verifyVeltraMessage(message), c.passes) << c.what;
        EXPECT_EQ(log.contains("VeltraMessage verify fail: Replay attack"), !c.passes) << c.what;
    }
}

TEST_F(VeltraMessageCheck, wireTextReadsBackAndVerifies) {
    const VeltraMessage sent = makeVeltraMessage(kTo, kVeltraInstructionStop, getVeltraTimeValue());
    // The hash is 128 characters.
    ASSERT_EQ(sent.hash.size(), 128U);
    const std::string text = formatVeltraMessage(sent);
    EXPECT_NE(text.find("\"From\":\"KoraVeltraMonitor.exe\", \"To\":\"KoraVeltra.exe\", "
                        "\"Instruction\":\"VeltraInstruction_Stop\", \"Message\":\"\", \"TimeValue\":\""),
              std::string::npos)
        << text;
    const VeltraMessage received = parseVeltraMessage(text.c_str());
    EXPECT_EQ(received.from, sent.from);
    EXPECT_EQ(received.to, sent.to);
    EXPECT_EQ(received.instruction, sent.instruction);
    // The four time parts are compared by their sum.
    EXPECT_EQ(received.time1 + received.time2 + received.time3 + received.time4,
              sent.time1 + sent.time2 + sent.time3 + sent.time4);
    EXPECT_EQ(received.hash, sent.hash);
    EXPECT_TRUE(verifyVeltraMessage(received));
}

TEST_F(VeltraMessageCheck, anyChangedFieldOrHashDigitFails) {
    // One second old, so still fresh. later supplies time parts that differ from it.
    const VeltraMessage original = makeVeltraMessage(kTo, kVeltraInstructionStop, getVeltraTimeValue() - 1);
    const VeltraMessage later = makeVeltraMessage(kTo, kVeltraInstructionStop, getVeltraTimeValue());
    ASSERT_TRUE(verifyVeltraMessage(original));
    const std::vector<std::pair<const char*, std::function<void(VeltraMessage&)>>> changes = {
        {"from", [](VeltraMessage& m) { m.from = "KoraVeltraWatchdog"; }},
        {"to", [](VeltraMessage& m) { m.to = "KoraMonitor"; }},
        {"instruction", [](VeltraMessage& m) { m.instruction = kVeltraInstructionSuicide; }},
        {"message", [](VeltraMessage& m) { m.message = "x"; }},
        {"time a second later",
         [&](VeltraMessage& m) {
             m.time1 = later.time1, m.time2 = later.time2, m.time3 = later.time3, m.time4 = later.time4;
         }},
        {"hash digit case",
         [](VeltraMessage& m) {
             // Lowering the first letter of the hash must fail, so the hash is compared with case.
             for (char& c : m.hash)
                 if (std::isalpha(static_cast<unsigned char>(c))) {
                     c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                     break;
                 }
         }},
        {"hash digit", [](VeltraMessage& m) { m.hash[5] = m.hash[5] == '0' ? '1' : '0'; }},
        {"no hash", [](VeltraMessage& m) { m.hash.clear(); }},
    };
    for (const auto& [what, change] : changes) {
        VeltraMessage changed = original;
        change(changed);
        EXPECT_FALSE(verifyVeltraMessage(changed)) << what;
    }
}

// A captured message sent again while it is fresh is refused; another message of the
// same second (its free text differs) still passes.
TEST_F(VeltraMessageCheck, aMessageIsAcceptedOnlyOnce) {
    LogCapture log;
    const VeltraMessage message = makeVeltraMessage(kTo, kVeltraInstructionStop, getVeltraTimeValue());
    ASSERT_TRUE(verifyVeltraMessage(message));
    // The same message, or its wire copy, is refused once it has passed.
    EXPECT_FALSE(verifyVeltraMessage(message));
    EXPECT_FALSE(verifyVeltraMessage(parseVeltraMessage(formatVeltraMessage(message).c_str()))) << "its wire copy";
    EXPECT_TRUE(log.contains("VeltraMessage verify fail: Replayed message"));

    VeltraMessage another = message;
    // another differs only in free text and is rehashed, so it passes within the same second.
    another.message = "1f3a";
    another.hash = hashVeltraMessage(another);
    EXPECT_TRUE(verifyVeltraMessage(another));
    // A forged copy is refused on its hash and does not take the place of the next genuine one.
    VeltraMessage forged = another;
    forged.message = "2f3a";
    EXPECT_FALSE(verifyVeltraMessage(forged));
    forged.hash = hashVeltraMessage(forged);
    EXPECT_TRUE(verifyVeltraMessage(forged));
}

TEST_F(VeltraMessageCheck, secretIsTheUsersOwnPrivateFileMadeOnce) {
    // Making a message creates the secret file if absent. The fixed time 1000 makes the hash
    // repeatable.
    const VeltraMessage first = makeVeltraMessage(kTo, kVeltraInstructionStop, 1000);
    struct stat info{};
    ASSERT_EQ(::stat(secretFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    EXPECT_EQ(info.st_size, 71);
    std::ifstream in(secretFile(), std::ios::binary);
    const std::string secret((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(secret.find('\0'), std::string::npos);
    // The same inputs give the same hash, so the secret was read back, not made again.
    EXPECT_EQ(makeVeltraMessage(kTo, kVeltraInstructionStop, 1000).hash, first.hash) << "the same secret again";
}

TEST_F(VeltraMessageCheck, messageMadeWithAnotherSecretFails) {
    VeltraMessage forged = makeVeltraMessage(kTo, kVeltraInstructionSuicide, getVeltraTimeValue());
    std::vector<std::uint8_t> guessed(71, 'k'); // e.g. a value built into a copy of the program
    // hashVeltraMessageWith hashes with the given bytes in place of the user's secret.
    forged.hash = hashVeltraMessageWith(forged, guessed);
    EXPECT_FALSE(verifyVeltraMessage(forged));

    // Made by another user (another configuration folder, another secret).
    TempFolder otherConfig;
    VeltraMessage otherUsers;
    {
        // Made and verified under another config folder; back under this test's folder, the secret
        // differs and the message fails.
        ScopedEnv otherHome("XDG_CONFIG_HOME", otherConfig.path().string());
        otherUsers = makeVeltraMessage(kTo, kVeltraInstructionSuicide, getVeltraTimeValue());
        ASSERT_TRUE(verifyVeltraMessage(otherUsers));
    }
    EXPECT_FALSE(verifyVeltraMessage(otherUsers));
}

TEST_F(VeltraMessageCheck, secretOthersCanWriteIsRefused) {
    ASSERT_FALSE(makeVeltraMessage(kTo, kVeltraInstructionStop, 1).hash.empty());
    ::chmod(secretFile().c_str(), 0622);
    LogCapture log;
    const VeltraMessage message = makeVeltraMessage(kTo, kVeltraInstructionStop, getVeltraTimeValue());
    EXPECT_TRUE(message.hash.empty());
    EXPECT_FALSE(verifyVeltraMessage(message));
    EXPECT_TRUE(log.contains("Message secret: Fail"));
}

} // namespace
