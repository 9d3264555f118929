/*
 * Tests compareVersion, which splits two version texts at dots or commas and compares them part by
 * part. Numeric parts are compared as numbers and other parts as texts. It returns -1, 0 or 1 for
 * order, and separate result codes for differing part counts, differing text parts, an empty
 * middle part and a null input, logging why it failed.
 */
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "VeltraUtil/ResultCodes.h"
#include "VeltraUtil/Tool.h"

namespace {

using kora::result::kFail;
using kora::result::kMissingValue;
using kora::result::kVersionPartCountDiffers;
using kora::result::kVersionTextDiffers;

TEST(VersionCompare, comparesPartByPart) {
    struct Case {
        const char *a, *b;
        int expected;
    };
    // Equal text parts let the comparison go on, while differing ones, or a text against a number,
    // stop it with kVersionTextDiffers. An empty middle part gives kMissingValue on either side.
    const Case cases[] = {
        {"1.0.20.1217", "1,0,20,1217", 0},
        {"1.2", "1.10", -1},
        {"1.10", "1.2", 1},
        {"2.0", "10.0", -1}, // numbers, not texts
        {"01.2", "1.2", 0},
        {"1.-1", "1.0", -1},
        {"1 . 2", "1.2", 0}, // spaces are removed
        {"1.", "1", 0},      // no trailing empty part
        {"1.2", "1.2.0", kVersionPartCountDiffers},
        {"", "1", kVersionPartCountDiffers},
        {"", "", 0},
        {"1.a", "1.b", kVersionTextDiffers},
        {"1.a", "1.a", 0},
        {"1.a.3", "1.a.2", 1}, // equal texts go on to the next part
        {"1.2", "1.x", kVersionTextDiffers},
        {"1.x", "1.2", kVersionTextDiffers},
        {"1..2", "1.0.2", kMissingValue},
        {"1.0.2", "1..2", kMissingValue},
        {nullptr, "1", kFail},
        {"1", nullptr, kFail},
    };
    for (const Case& c : cases)
        EXPECT_EQ(compareVersion(c.a, c.b), c.expected) << (c.a ? c.a : "null") << " vs " << (c.b ? c.b : "null");
}

TEST(VersionCompare, looksAtTheFirst511CharactersOnly) {
    const std::string head(511, '1');
    // Only the first 511 characters are read: after 511 ones, both texts look equal, while 509
    // ones leave room for the dot and the differing digit.
    EXPECT_EQ(compareVersion((head + ".5").c_str(), (head + ".6").c_str()), 0);
    const std::string shorter(509, '1');
    EXPECT_EQ(compareVersion((shorter + ".5").c_str(), (shorter + ".6").c_str()), -1);
}

TEST(VersionCompare, logsTheTextComparison) {
    kora::test::LogCapture log;
    ASSERT_TRUE(log.enabled());
    EXPECT_EQ(compareVersion("1.a", "1.b"), kVersionTextDiffers);
    EXPECT_TRUE(log.contains("Version check: String compare mode"));
    EXPECT_TRUE(log.contains(" - Version A: a"));
    EXPECT_TRUE(log.contains(" - Version B: b"));
    EXPECT_EQ(compareVersion(nullptr, "1"), kFail);
    EXPECT_TRUE(log.contains("Parameter inputVersionA is null at VersionCompare.cpp"));
}

} // namespace
