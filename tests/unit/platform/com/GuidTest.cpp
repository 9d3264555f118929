/*
 * Tests GUID text conversion: formatGuid and parseGuid round trip through the braced 38-character
 * form in narrow and UTF-16 text, parsing refuses any other shape, ordering agrees with the text,
 * and the Windows-named wrappers give their result codes.
 */
#include "com/Guid.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

namespace kora::com {
namespace {

constexpr CLSID kComponentClass{0x53A181BF, 0x5DE4, 0x4660, {0xAD, 0x4E, 0xB9, 0x8C, 0x95, 0xFD, 0x5C, 0x60}};

TEST(Guid, parseAndFormatRoundTripInWindowsTextForm) {
    const std::pair<GUID, const char*> cases[] = {
        {kComponentClass, "{53A181BF-5DE4-4660-AD4E-B98C95FD5C60}"},
        {IID_IUnknown, "{00000000-0000-0000-C000-000000000046}"},
        {IID_IClassFactory, "{00000001-0000-0000-C000-000000000046}"},
        {IID_IDispatch, "{00020400-0000-0000-C000-000000000046}"},
        {GUID_NULL, "{00000000-0000-0000-0000-000000000000}"},
        {GUID{0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
         "{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"},
    };
    for (const auto& [guid, text] : cases) {
        EXPECT_EQ(formatGuid(guid), text);
        EXPECT_EQ(parseGuid(std::string_view(text)), guid) << text;
        // The braced form is 38 characters: 2 braces, 32 hex digits and 4 dashes, widened one
        // character at a time.
        EXPECT_EQ(formatGuidUtf16(guid), std::u16string(text, text + 38));
        EXPECT_EQ(parseGuid(formatGuidUtf16(guid)), guid) << text;
    }
    // Parsing accepts lowercase hex, although formatting writes uppercase.
    EXPECT_EQ(parseGuid(std::string_view("{53a181bf-5de4-4660-ad4e-b98c95fd5c60}")), kComponentClass);
}

TEST(Guid, parseRefusesAnythingButTheBracedForm) {
    // Only the exact braced form is accepted: dashes at fixed places, hex digits only, no sign, no
    // surrounding blanks, and no embedded zero.
    const std::string_view cases[] = {
        "",
        "53A181BF-5DE4-4660-AD4E-B98C95FD5C60",    // no braces
        "{53A181BF-5DE4-4660-AD4E-B98C95FD5C60",   // no closing brace
        "{53A181BF-5DE4-4660-AD4E-B98C95FD5C6}",   // one digit short
        "{53A181BF-5DE4-4660-AD4E-B98C95FD5C600}", // one digit too many
        "{53A181BF5-DE4-4660-AD4E-B98C95FD5C60}",  // dash moved
        "{53A181BF-5DE4-4660-AD4EB-98C95FD5C60}",  // dash moved in the last group
        "{53A181BG-5DE4-4660-AD4E-B98C95FD5C60}",  // not hex
        "{+3A181BF-5DE4-4660-AD4E-B98C95FD5C60}",  // sign
        " {53A181BF-5DE4-4660-AD4E-B98C95FD5C60}", // blank before
        "{53A181BF-5DE4-4660-AD4E-B98C95FD5C60} ", // blank after
        std::string_view("{53A181BF-5DE4-4660-AD4E-B98C95FD5C\0}", 38),
    };
    for (const auto text : cases)
        EXPECT_EQ(parseGuid(text), std::nullopt) << text;
    // A UTF-16 character whose low byte looks like a digit is no digit.
    std::u16string wide = formatGuidUtf16(kComponentClass);
    // A conversion that kept only the low byte would read this as '5' and wrongly accept it.
    wide[1] = static_cast<char16_t>(0x0135); // low byte '5'
    EXPECT_EQ(parseGuid(wide), std::nullopt);
}

TEST(Guid, orderingFollowsTheText) {
    std::vector<GUID> guids{kComponentClass, IID_IDispatch, GUID_NULL, IID_IClassFactory, IID_IUnknown};
    // The formatted texts of the sorted GUIDs must themselves be sorted, so operator< agrees with
    // text order.
    std::sort(guids.begin(), guids.end());
    std::vector<std::string> texts;
    for (const auto& guid : guids)
        texts.push_back(formatGuid(guid));
    EXPECT_TRUE(std::is_sorted(texts.begin(), texts.end()));
    EXPECT_NE(IID_IUnknown, IID_IClassFactory);
    EXPECT_TRUE(
        IsEqualIID(IID_IDispatch, *parseGuid(std::string_view("{00020400-0000-0000-C000-000000000046}"))));
}

TEST(Guid, windowsNamedConversionsReportTheirResults) {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromString(u"{53A181BF-5DE4-4660-AD4E-B98C95FD5C60}", &clsid), S_OK);
    EXPECT_EQ(clsid, kComponentClass);
    // Trailing text, a ProgID and a null string all give CO_E_CLASSSTRING. A null output pointer
    // gives E_POINTER instead.
    EXPECT_EQ(CLSIDFromString(u"{53A181BF-5DE4-4660-AD4E-B98C95FD5C60}trailing", &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromString(u"KoraLxGPKICryptATL.KoraLxGPKICrypt", &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromString(nullptr, &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(IIDFromString(u"{00020400-0000-0000-C000-000000000046}", nullptr), E_POINTER);

    OLECHAR buffer[39];
    // The buffer must hold 39 characters, counting the terminator. A smaller one gives 0, and
    // success returns the count including the terminator.
    EXPECT_EQ(StringFromGUID2(kComponentClass, buffer, 38), 0);
    ASSERT_EQ(StringFromGUID2(kComponentClass, buffer, 39), 39);
    EXPECT_EQ(std::u16string_view(buffer), u"{53A181BF-5DE4-4660-AD4E-B98C95FD5C60}");
}

} // namespace
} // namespace kora::com
