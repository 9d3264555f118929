// The About box's access codes: the latest keys of the box against the three codes.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "about/AccessCodes.h"

namespace {

using kora::monitor::AccessCodes;

// The keys pressed in order; true when the last one completed a code.
bool typed(AccessCodes& codes, const std::vector<std::uint8_t>& keys) {
    // Only the result of the last press is kept, so a code completed part way through and followed
    // by more keys reads as false.
    bool completed = false;
    for (const auto key : keys)
        completed = codes.press(key);
    return completed;
}

// A letter's key number is its upper-case ASCII.
std::vector<std::uint8_t> keysOf(const std::string& text) {
    std::vector<std::uint8_t> keys;
    // toupper gets the char through unsigned char, so a byte above 127 is never passed as a
    // negative value.
    for (const char c : text)
        keys.push_back(static_cast<std::uint8_t>(std::toupper(static_cast<unsigned char>(c))));
    return keys;
}

TEST(AccessCodes, theLatestKeysCompleteACodeWhateverCameBefore) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> keys;
        bool completes;
    };
    const std::vector<std::uint8_t> code1 = {0x71, 0x72, 0x73, 0x74, 0x51, 0x57,
                                             0x45, 0x52, 0x54, 0x59, 0x55, 0x49};
    std::vector<std::uint8_t> noisyCode1 = keysOf("abcdefghij");
    // Ten noise keys before the twelve of code 1 make 22 presses, more than the 16 the history
    // holds, so the oldest keys must fall out while the last twelve still match.
    noisyCode1.insert(noisyCode1.end(), code1.begin(), code1.end());
    // Only a run of the code's keys at the very end counts: a foreign key inside the run, or a
    // missing last key, fails.
    const Case cases[] = {
        {"code 2 typed in lower case", keysOf("wkftnr"), true},
        {"code 2 after other keys", keysOf("hellowkftnr"), true},
        {"code 2 with a key between", keysOf("wkfxtnr"), false},
        {"code 2 cut short", keysOf("wkftn"), false},
        {"code 1 after ten other keys (history of 16)", noisyCode1, true},
        {"code 3: ten middle clicks", std::vector<std::uint8_t>(10, kora::monitor::kVirtualKeyMiddleButton),
         true},
        {"nine middle clicks", std::vector<std::uint8_t>(9, kora::monitor::kVirtualKeyMiddleButton), false},
    };
    // A fresh AccessCodes for each case, so no history carries from one case into the next.
    for (const auto& c : cases) {
        AccessCodes codes;
        EXPECT_EQ(typed(codes, c.keys), c.completes) << c.what;
    }
}

TEST(AccessCodes, aCompletedCodeEmptiesTheHistory) {
    AccessCodes codes;
    ASSERT_TRUE(typed(codes, keysOf("wkftnr")));
    // After a completion the history starts empty, so keys of the finished code cannot join with
    // the new ones.
    EXPECT_FALSE(typed(codes, keysOf("r"))) << "the keys of the last code count no more";
    EXPECT_TRUE(typed(codes, keysOf("wkftnr")));
}

TEST(AccessCodes, codesLongerThanTheTableHoldsAreRefused) {
    AccessCodes codes;
    // One key over kMaxAccessCodeKeys is refused, and so is an empty code; a three-key code fits
    // and then completes like the built-in ones.
    EXPECT_FALSE(codes.add(std::vector<std::uint8_t>(kora::monitor::kMaxAccessCodeKeys + 1, 'A')));
    EXPECT_FALSE(codes.add({}));
    EXPECT_TRUE(codes.add(std::vector<std::uint8_t>(3, 'Z')));
    EXPECT_TRUE(typed(codes, keysOf("zzz")));
}

// The keys' places (hardware codes: evdev + 8) as the codes number them, whatever the
// layout types on them.
TEST(AccessCodes, keyPlacesMapToTheCodesKeyNumbers) {
    struct Case {
        unsigned keycode;
        std::uint8_t key;
        const char* what;
    };
    // Hardware code 25 is evdev 17 plus the offset of 8 and gives 'W' whatever letter the layout
    // prints there; keys outside the mapped rows, such as Return, '[' and ';', and the codes below
    // the offset all give 0.
    const Case cases[] = {
        {25, 'W', "W (the Russian layout's ц)"},
        {45, 'K', "K"},
        {41, 'F', "F"},
        {28, 'T', "T"},
        {57, 'N', "N"},
        {27, 'R', "R"},
        {24, 'Q', "Q, first of its row"},
        {33, 'P', "P, last of its row"},
        {38, 'A', "A"},
        {46, 'L', "L"},
        {52, 'Z', "Z"},
        {58, 'M', "M"},
        {10, '1', "1"},
        {19, '0', "0"},
        {68, 0x71, "F2"},
        {71, 0x74, "F5"},
        {95, 0x7A, "F11"},
        {96, 0x7B, "F12"},
        {36, 0, "Return"},
        {34, 0, "[ beside P"},
        {47, 0, "; beside L"},
        {0, 0, "no key"},
        {7, 0, "below the offset"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kora::monitor::virtualKeyOfKeycode(c.keycode), c.key) << c.what;
}

} // namespace
