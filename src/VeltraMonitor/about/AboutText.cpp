/*
 * Builds the About text. It walks the folder for component name files and joins each with the
 * version file beside it into one line, keeping the list under a character cap. It then puts the
 * names, versions and that list into the current language's template.
 */
#include "about/AboutText.h"

#include <system_error>

#include "platform/CodePage.h"
#include "platform/RegularFile.h"
#include "texts/MonitorTexts.h"

namespace kora::monitor {
namespace {

constexpr std::size_t kMaxComponentFileBytes = 4096;

// The file's text as UTF-8 without its line end; Big5 first, then as it is when it is
// UTF-8 already.
std::string componentFileText(const std::filesystem::path& path) {
    const auto bytes = platform::readRegularFile(path, kMaxComponentFileBytes);
    // A failed read gives an empty string, so a missing Version.txt leaves the version blank.
    if (!bytes) return {};
    // When the Big5 conversion fails, the raw bytes are used as they are.
    std::string text = platform::convertCodePage(*bytes, platform::kCodePageBig5, platform::kCodePageUtf8)
                           .value_or(*bytes);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

std::size_t characterCount(const std::string& utf8) {
    std::size_t count = 0;
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), that is, the code
    // points: "é" is 2 bytes but counts as 1.
    for (const unsigned char c : utf8) count += (c & 0xC0) != 0x80;
    return count;
}

void replaceAll(std::string& text, const std::string& placeholder, const std::string& value) {
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
}

} // namespace

std::string installedComponentList(const std::filesystem::path& folder, LanguageId language) {
    namespace fs = std::filesystem;
    std::string list;
    std::error_code error;
    fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, error);
    // The first iteration error ends the walk quietly, keeping the lines gathered so far.
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        const fs::path& path = walk->path();
        if (!path.filename().string().ends_with("DisplayName.txt")) continue;
        if (!walk->is_regular_file(error)) continue;
        const std::string line = componentFileText(path) + " " + monitorText(MonitorText::version, language) +
                                 componentFileText(path.parent_path() / "Version.txt") + " \n";
        // A line that would pass the cap ends the walk, so the list holds whole lines only. With
        // 1000 characters gathered, a 30-character line is dropped, and so are all later ones.
        if (characterCount(list) + characterCount(line) > kMaxInstalledListCharacters) break;
        list += line;
    }
    return list;
}

std::string aboutText(bool debugMode, LanguageId language, const std::string& installedList) {
    std::string text = monitorText(debugMode ? MonitorText::aboutTemplateDebug : MonitorText::aboutTemplate, language);
    replaceAll(text, "=VeltraName=", "KoraVeltra");
    replaceAll(text, "=ServerVersion=", kServerVersion);
    replaceAll(text, "=MonitorVersion=", kMonitorVersion);
    replaceAll(text, "=Publisher=", kPublisher);
    replaceAll(text, "=InstallerVersion=", installedList);
    return text;
}

} // namespace kora::monitor
