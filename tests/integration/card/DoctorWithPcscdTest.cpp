// `KoraVeltra --doctor` against the tests' private pcscd with its virtual readers: with a
// card in, what a private home still lacks are warnings, so the self-check passes; a
// pulled card turns the readers line into a warning that says what to do.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "DoctorWorld.h"
#include "Eventually.h"
#include "MissingTool.h"
#include "VirtualPcscd.h"

namespace kora::test {
namespace {

TEST(DoctorWithPcscd, passesWithOnlyWarningsLeftAndNamesTheReadersAndTheirCards) {
    if (SoftHsmTokens::get() == nullptr) KV_SKIP_MISSING_TOOL("SoftHSM is not installed");
    VirtualPcscd pcscd;
    KV_START_VIRTUAL_PCSCD(pcscd);
    DoctorWorld world;
    world.usePcscd();
    // The virtual card is seen a moment after pcscd starts.
    std::optional<Finding> readers;
    ToolResult run;
    eventually([&] {
        run = world.runDoctor();
        readers = findingOf(run.output, "readers");
        return readers && readers->line.find("(card)") != std::string::npos;
    });
    ASSERT_TRUE(readers) << run.output;
    EXPECT_EQ(readers->status, "ok") << readers->line;
    EXPECT_NE(readers->line.find("\"" + std::string(kTestReaderName)), std::string::npos) << readers->line;
    EXPECT_NE(readers->line.find("(card)"), std::string::npos) << readers->line;
    EXPECT_EQ(findingOf(run.output, "pcscd")->status, "ok") << run.output;
    EXPECT_EQ(run.exitCode, 0) << "warnings alone do not fail:\n" << run.output;

    ASSERT_TRUE(pcscd.removeCard());
    std::optional<Finding> empty;
    eventually([&] {
        empty = findingOf(world.runDoctor().output, "readers");
        return empty && empty->status == "warn";
    });
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->status, "warn") << empty->line;
    EXPECT_NE(empty->line.find("insert the card"), std::string::npos) << empty->line;
}

} // namespace
} // namespace kora::test
