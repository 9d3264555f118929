#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LxSCUtil/ReaderNames.h"

using kora::scard::isVirtualReader;
using kora::scard::splitMultiString;

TEST(ReaderNames, virtualReadersAreRecognisedAnywhereInTheName) {
    const struct {
        const char* name;
        bool isVirtual;
    } cases[] = {
        {"AKS VR 0", true},
        {"Token AKS ifdh [Main Interface] 00 00", true},
        {"Rainbow Technologies iKeyVirtualReader 0", true},
        {"Windows Hello for Business 1", true},
        {"Generic USB Smart Card Reader 00 00", false},
        {"AKS", false},        // a mark is the whole phrase, not its first word
        {"aks ifdh 0", false}, // and compared as written
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isVirtualReader(c.name), c.isVirtual) << c.name;
}

TEST(ReaderNames, multiStringSplitsAtEachNulAndStopsAtTheEmptyName) {
    const struct {
        std::string text;
        std::vector<std::string> names;
    } cases[] = {
        {std::string("\0", 1), {}},
        {std::string("A 00 00\0B 01 00\0\0", 17), {"A 00 00", "B 01 00"}},
        {std::string("A\0\0C\0\0", 6), {"A"}},  // nothing after the list's end
        {std::string("A\0BC", 4), {"A", "BC"}}, // an unterminated last name ends at the length
    };
    for (const auto& c : cases)
        EXPECT_EQ(splitMultiString(c.text.data(), c.text.size()), c.names);
    EXPECT_TRUE(splitMultiString(nullptr, 5).empty());
}
