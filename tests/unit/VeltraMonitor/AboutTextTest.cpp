// The About box's text: placeholders filled, the installed components found in the
// working folder's tree.
#include <gtest/gtest.h>

#include <fstream>

#include "TempFolder.h"
#include "about/AboutText.h"

namespace {

using kora::LanguageId;
using kora::test::TempFolder;

// Lays out one component folder with its display name and its version, each in its own text file,
// written in binary so bytes such as the Big5 name and the CR LF reach the file unchanged.
void component(const std::filesystem::path& folder, const std::string& name, const std::string& version) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "DisplayName.txt", std::ios::binary) << name;
    std::ofstream(folder / "Version.txt", std::ios::binary) << version;
}

TEST(AboutText, installedComponentsAreReadFromBig5FilesInTheWholeTree) {
    TempFolder data;
    component(data / "Kora" / "Signer", "\xB4\xFA\xB8\xD5 Signer", "2.1.0\r\n"); // "測試" in Big5
    // Three levels down, so the search has to walk the whole tree and not just the top folders.
    component(data / "Deep" / "er" / "Reader", "Reader", "1.0");
    // A lone text file without the name and version pair is no component; the count of exactly two
    // lines below checks that it is skipped.
    std::ofstream(data / "Notes.txt") << "not a component";

    const std::string list = kora::monitor::installedComponentList(data.path(), LanguageId::english);
    // The Big5 name comes back as UTF-8, and the CR LF after "2.1.0" is gone, leaving
    // "Version:2.1.0 " before the newline.
    EXPECT_NE(list.find("測試 Signer Version:2.1.0 \n"), std::string::npos) << list;
    EXPECT_NE(list.find("Reader Version:1.0 \n"), std::string::npos) << list;
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 2) << list;
    // The same tree in Japanese changes only the label, which becomes "バージョン：" with its full-width
    // colon.
    EXPECT_NE(kora::monitor::installedComponentList(data.path(), LanguageId::japanese).find("Reader バージョン：1.0"),
              std::string::npos);
}

TEST(AboutText, aLongListKeepsWholeLinesWithinItsSize) {
    TempFolder data;
    for (int i = 0; i < 60; ++i) component(data / std::to_string(i), "Component number " + std::to_string(i), "1.0.0");
    const std::string list = kora::monitor::installedComponentList(data.path(), LanguageId::english);
    EXPECT_LE(list.size(), kora::monitor::kMaxInstalledListCharacters);
    // A line such as "Component number 12 Version:1.0.0 \n" is 35 characters, so a list more than
    // 40 under the limit would have left room for another whole line; together with the final
    // newline this shows that lines are dropped whole rather than cut.
    EXPECT_GT(list.size(), kora::monitor::kMaxInstalledListCharacters - 40);
    EXPECT_EQ(list.back(), '\n');
}

TEST(AboutText, everyPlaceholderIsFilledInEachLanguageAndDebugModeIsShown) {
    for (const auto& row : kora::kLanguages) {
        const LanguageId language = row.id;
        for (const bool debug : {false, true}) {
            const std::string text = kora::monitor::aboutText(debug, language, "Reader Version:1.0 \n");
            // Placeholders are written between '=' signs, as "=Uid=" is in the monitor texts, so
            // no '=' left means each one was filled.
            EXPECT_EQ(text.find('='), std::string::npos) << text;
            EXPECT_NE(text.find("KoraVeltra"), std::string::npos);
            EXPECT_NE(text.find(kora::monitor::kServerVersion), std::string::npos);
            EXPECT_NE(text.find(kora::monitor::kMonitorVersion), std::string::npos);
            EXPECT_NE(text.find("Reader Version:1.0"), std::string::npos);
        }
        // Debug mode has to show in the text: the same language with and without it must give
        // different texts.
        EXPECT_NE(kora::monitor::aboutText(true, language, ""), kora::monitor::aboutText(false, language, ""));
    }
}

} // namespace
