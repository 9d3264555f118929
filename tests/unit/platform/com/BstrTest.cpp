/*
 * Tests the BSTR allocation functions and the BStr owner: the 32-bit byte-count prefix, embedded
 * zeros, the trailing terminator, null read as empty, reallocation from a string's own text, UTF-8
 * conversion both ways, and moving, releasing, filling and wiping an owner.
 */
#include "com/Bstr.h"

#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

namespace kora::com {
namespace {

// The 32-bit byte count stored just before the characters.
std::uint32_t lengthPrefix(BSTR text) {
    std::uint32_t prefix = 0;
    // memcpy reads the prefix without assuming it is aligned for a uint32_t access.
    std::memcpy(&prefix, reinterpret_cast<const char*>(text) - sizeof prefix, sizeof prefix);
    return prefix;
}

TEST(Bstr, lengthsCountEmbeddedZerosAndThePrefixHoldsBytes) {
    const OLECHAR text[] = {u'a', 0, u'b', 0, 0, u'c'};
    BStr owned = BStr::adopt(SysAllocStringLen(text, 6));
    ASSERT_FALSE(owned.null());
    EXPECT_EQ(SysStringLen(owned.get()), 6u);
    // 6 UTF-16 units at 2 bytes each give 12 bytes.
    EXPECT_EQ(SysStringByteLen(owned.get()), 12u);
    EXPECT_EQ(lengthPrefix(owned.get()), 12u);
    EXPECT_EQ(owned.view(), std::u16string_view(text, 6));
    EXPECT_EQ(owned.get()[6], 0) << "terminated after the whole length";

    // SysAllocString stops at the first zero.
    BStr upToZero = BStr::adopt(SysAllocString(text));
    EXPECT_EQ(upToZero.length(), 1u);
    // Only u'a' comes before the first zero: 1 character, 2 bytes.
    EXPECT_EQ(lengthPrefix(upToZero.get()), 2u);
}

TEST(Bstr, byteLengthStringsMayBeOddAndAreTerminated) {
    BStr bytes = BStr::adopt(SysAllocStringByteLen("abc", 3));
    ASSERT_FALSE(bytes.null());
    EXPECT_EQ(SysStringByteLen(bytes.get()), 3u);
    // The 3-byte string counts as 1 whole UTF-16 unit, because the byte count is rounded down.
    EXPECT_EQ(SysStringLen(bytes.get()), 1u);
    const char* raw = reinterpret_cast<const char*>(bytes.get());
    EXPECT_EQ(std::string_view(raw, 3), "abc");
    EXPECT_EQ(raw[3], 0);
    // The two zero bytes after the odd third byte show a full 16-bit terminator follows the byte
    // data.
    EXPECT_EQ(raw[4], 0);

    // A null source with a length allocates that many characters, all zero.
    BStr zeroed = BStr::adopt(SysAllocStringLen(nullptr, 4));
    ASSERT_FALSE(zeroed.null());
    EXPECT_EQ(zeroed.view(), std::u16string_view(u"\0\0\0\0", 4));
}

TEST(Bstr, nullMeansEmptyWhereverAStringIsRead) {
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    EXPECT_EQ(bstrView(nullptr), u"");
    EXPECT_EQ(bstrToUtf8(nullptr), "");
    SysFreeString(nullptr);
    wipeAndFreeString(nullptr);

    BStr empty = BStr::adopt(SysAllocString(u""));
    ASSERT_FALSE(empty.null()) << "an empty string is not a null one";
    EXPECT_EQ(empty.length(), 0u);
}

TEST(Bstr, reallocationCopiesEvenFromItsOwnText) {
    BSTR text = SysAllocString(u"hello world");
    // text + 6 points into the string being replaced, so the reallocation must copy before it
    // frees the old buffer.
    ASSERT_EQ(SysReAllocString(&text, text + 6), 1);
    EXPECT_EQ(bstrView(text), u"world");
    ASSERT_EQ(SysReAllocStringLen(&text, text, 3), 1);
    EXPECT_EQ(bstrView(text), u"wor");
    // A null out-pointer fails with 0 instead of allocating.
    EXPECT_EQ(SysReAllocString(nullptr, u"x"), 0);
    SysFreeString(text);
}

TEST(Bstr, utf8ConversionKeepsEveryCharacter) {
    const char raw[] = "PIN \xE5\x8F\xB0\xE7\x81\xA3 \xF0\x9F\x94\x91 a\0b";
    // sizeof raw - 1 drops only the literal's own terminator, so the embedded zero before 'b' is
    // kept.
    const std::string utf8(raw, sizeof raw - 1);
    BStr converted = BStr::fromUtf8(utf8);
    ASSERT_FALSE(converted.null());
    // 4 for "PIN ", 2 CJK, 1 blank, 2 for the surrogate pair, 1 blank, then 'a', zero and 'b'
    // gives 13.
    EXPECT_EQ(converted.length(), 13u) << "two CJK characters, one surrogate pair, an embedded zero";
    EXPECT_EQ(converted.toUtf8(), utf8);

    // The second byte is not a continuation byte, so conversion fails with a null string instead
    // of a replacement character.
    EXPECT_TRUE(BStr::fromUtf8("\xC3\x28").null()) << "invalid UTF-8";
    EXPECT_FALSE(BStr::fromUtf8("").null());
    const OLECHAR unpaired[] = {u'a', 0xD800, u'b'};
    BStr bad = BStr::adopt(SysAllocStringLen(unpaired, 3));
    // A lone high surrogate has no UTF-8 form, so toUtf8 gives nullopt.
    EXPECT_EQ(bad.toUtf8(), std::nullopt);
}

TEST(Bstr, ownerMovesReleasesAndFillsOutParameters) {
    BStr first(u"one");
    BStr second = std::move(first);
    EXPECT_TRUE(first.null());
    EXPECT_EQ(second.view(), u"one");

    *second.put() = SysAllocString(u"two"); // the old string is freed by put()
    EXPECT_EQ(second.view(), u"two");

    BSTR handedOut = second.release();
    EXPECT_TRUE(second.null());
    EXPECT_EQ(bstrView(handedOut), u"two");
    SysFreeString(handedOut);

    BStr secret(u"1234");
    // wipe leaves the owner null, as release would.
    secret.wipe();
    EXPECT_TRUE(secret.null());
}

} // namespace
} // namespace kora::com
