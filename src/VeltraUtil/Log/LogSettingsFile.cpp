// Reader of the log settings file: one section, "key=value" lines, optional quotes.
#include <cstring>
#include <sstream>
#include <string_view>

#include "VeltraUtil/Log.h"
#include "VeltraUtil/LogInternals.h"
#include "platform/Files.h"

namespace kora::log {
namespace {

constexpr std::size_t kMaxLineLength = 255;

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// A section line is "[name]" once blanks around the line and around the name are removed.
bool isSectionLine(std::string_view line, std::string_view* name) {
    const auto t = trimmed(line);
    if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
    *name = trimmed(t.substr(1, t.size() - 2));
    return true;
}

// The value after '=': kept as written, unless its first non-blank character is a
// quote, in which case it is the text up to the last occurrence of that quote.
std::string_view unquotedValue(std::string_view raw) {
    const auto first = raw.find_first_not_of(" \t");
    if (first == std::string_view::npos) return raw;
    const char quote = raw[first];
    if (quote != '"' && quote != '\'') return raw;
    const auto closing = raw.rfind(quote);
    if (closing == first) return raw.substr(first + 1);
    return raw.substr(first + 1, closing - first - 1);
}

} // namespace

int readLogSetting(const std::string& settingsPath, const char* section, const char* key,
                   std::size_t bufferSize, std::string& value) {
    // A file another user could have planted or changed counts as missing.
    const auto content = platform::readTrustedSettingsFile(settingsPath);
    if (!content) return kLxLogFileNotOpened;
    std::istringstream file(*content);

    const std::string_view wantedKey(key);
    bool inSection = false;
    std::string line;
    while (std::getline(file, line)) {
        if (line.size() > kMaxLineLength) line.resize(kMaxLineLength);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();

        std::string_view name;
        if (isSectionLine(line, &name)) {
            if (inSection) break;
            inSection = equalsIgnoringCase(name, section);
            continue;
        }
        if (!inSection || line.empty() || line.front() == ';') continue;
        if (line.size() <= wantedKey.size() || line[wantedKey.size()] != '=') continue;
        if (!equalsIgnoringCase(std::string_view(line).substr(0, wantedKey.size()), wantedKey)) continue;

        const auto text = unquotedValue(std::string_view(line).substr(wantedKey.size() + 1));
        if (text.size() >= bufferSize) return kLxLogValueTooLong;
        value.assign(text);
        return 0;
    }
    return inSection ? kLxLogKeyNotFound : kLxLogSectionNotFound;
}

} // namespace kora::log
