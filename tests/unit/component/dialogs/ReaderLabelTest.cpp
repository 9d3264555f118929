// The card reader's name as the reader-keypad window shows it: one line of plain
// printable text, of a bounded length, whatever the reader's driver calls it.
#include <string>

#include <gtest/gtest.h>

#include "dialogs/ReaderLabel.h"

namespace {

using kora::dialogs::kMaxReaderChars;
using kora::dialogs::readerLabel;

TEST(ReaderLabel, isOnePlainLineOfBoundedLengthThatKeepsBothEnds) {
    const std::string longName =
        "Example Corporation Secure Keypad Reader with Display [CCID] Interface 01 00";
    const std::pair<std::string, std::string> cases[] = {
        {"Virtual PCD 00 00", "Virtual PCD 00 00"},
        {"", ""},
        {"Reader\n<b>Bank</b>\r\t", "Reader?<b>Bank</b>??"},
        {"Lecteur \xc3\xa9tendu\x7f", "Lecteur ??tendu?"},
        {longName, longName.substr(0, kMaxReaderChars - 19) + "..." + longName.substr(longName.size() - 16)},
    };
    for (const auto& [name, label] : cases) {
        EXPECT_EQ(readerLabel(name), label);
        EXPECT_LE(readerLabel(name).size(), kMaxReaderChars);
        EXPECT_EQ(readerLabel(readerLabel(name)), readerLabel(name)) << "a second pass changes nothing";
    }
}

} // namespace
