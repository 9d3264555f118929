/*
 * Tests textToInt and hexTextToInt through tables of text, expected value and expected error code.
 * Each conversion leaves its result code behind, read afterwards through lastConversionError and
 * lastConversionFailed, so every check must come right after the call it belongs to. A failure
 * yields 0, and a null text gives kMissingText rather than kNotANumber.
 */
#include <climits>

#include <gtest/gtest.h>

#include "VeltraUtil/ResultCodes.h"
#include "VeltraUtil/Tool.h"

namespace {

using kora::result::kMissingText;
using kora::result::kNotANumber;
using kora::result::kSuccess;

struct Conversion {
    const char* text;
    int value;
    int error;
};

// Checks both the value and the saved error of the call just made; lastConversionFailed must agree
// with the error being anything other than kSuccess.
void expectConversion(int value, const Conversion& c, const char* what) {
    EXPECT_EQ(value, c.value) << what << " " << (c.text ? c.text : "null");
    EXPECT_EQ(lastConversionError(), c.error) << what << " " << (c.text ? c.text : "null");
    EXPECT_EQ(lastConversionFailed(), c.error != kSuccess);
}

TEST(NumberText, textToIntWithDigitCheckAcceptsOnlyDigitsAndALeadingMinus) {
    const Conversion cases[] = {
        {"-12", -12, kSuccess},     {"0042", 42, kSuccess},
        {"1-2", 0, kNotANumber},    {"12abc", 0, kNotANumber},
        {" 42", 0, kNotANumber},    {"+5", 0, kNotANumber},
        {"", 0, kNotANumber},       {"-", 0, kNotANumber},
        {"2147483647", INT_MAX, kSuccess},  {"-2147483648", INT_MIN, kSuccess},
        {"2147483648", 0, kNotANumber},     {"99999999999999999999", 0, kNotANumber},
        {nullptr, 0, kMissingText},
    };
    // With the digit check, only an optional leading minus followed by digits passes. Values
    // outside the int range, such as 2147483648, are refused rather than wrapped.
    for (const Conversion& c : cases) expectConversion(textToInt(c.text, true), c, "checked");
}

TEST(NumberText, textToIntWithoutCheckReadsTheLeadingNumber) {
    const Conversion cases[] = {
        {"12abc", 12, kSuccess}, {" 42", 42, kSuccess},      {"+5", 5, kSuccess},
        {"-7 x", -7, kSuccess},  {"abc", 0, kNotANumber},    {"", 0, kNotANumber},
        {"-2147483649", 0, kNotANumber}, {nullptr, 0, kMissingText},
    };
    // Without the check, leading blanks and a plus are accepted and reading stops at the first
    // non-digit, so "-7 x" gives -7. Text with no leading digits, or beyond the int range, still
    // fails.
    for (const Conversion& c : cases) expectConversion(textToInt(c.text, false), c, "unchecked");
}

TEST(NumberText, hexTextToIntReadsBase16) {
    const Conversion cases[] = {
        {"1F", 31, kSuccess},          {"ff", 255, kSuccess},      {"  a", 10, kSuccess},
        {"0x10", 16, kSuccess},        {"-1A", -26, kSuccess},     {"12G", 18, kSuccess},
        {"7FFFFFFF", INT_MAX, kSuccess}, {"80000000", 0, kNotANumber}, {"xyz", 0, kNotANumber},
        {"", 0, kNotANumber},          {nullptr, 0, kMissingText},
    };
    // Base 16 accepts either case, leading blanks, a 0x prefix and a minus, and stops at the first
    // non-hex character, so "12G" reads 0x12 = 18. "80000000" is one past INT_MAX and fails.
    for (const Conversion& c : cases) expectConversion(hexTextToInt(c.text), c, "hex");
}

TEST(NumberText, aSuccessClearsTheLastError) {
    textToInt("x", true);
    ASSERT_TRUE(lastConversionFailed());
    // The failed call before it set the error, and this successful call must reset it to kSuccess.
    EXPECT_EQ(hexTextToInt("A"), 10);
    EXPECT_EQ(lastConversionError(), kSuccess);
    EXPECT_FALSE(lastConversionFailed());
}

} // namespace
