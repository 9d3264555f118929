#include "dialogs/Language.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "component/ComponentCodes.h"

namespace kora::dialogs {
namespace {

using protocol::Language;

constexpr int kNotChosen = 0;
std::atomic<int> setting{kNotChosen};

struct LanguageName {
    const char* name;
    Language language;
};
constexpr LanguageName kLanguageNames[] = {
    {"big5", protocol::kTraditionalChinese},
    {"gb", protocol::kSimplifiedChinese},
    {"english", protocol::kEnglish},
    {"jp", protocol::kJapanese},
};

// The locale that messages follow, in the C library's order of precedence.
const char* messagesLocale() noexcept {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return "C";
}

} // namespace

Language languageOfLocale(const char* locale) noexcept {
    const std::string_view name = locale ? locale : "";
    const auto territory = [&](std::string_view code) {
        return name.size() >= 5 && (name[2] == '_' || name[2] == '-') && name.substr(3, 2) == code;
    };
    if (name.starts_with("zh")) {
        return territory("CN") || territory("SG") ? protocol::kSimplifiedChinese : protocol::kTraditionalChinese;
    }
    if (name.starts_with("ja")) return protocol::kJapanese;
    return protocol::kEnglish;
}

int selectLanguage(const char* name) noexcept {
    if (name == nullptr) return component::kBadArgument;
    if (std::strcmp(name, "default") == 0) {
        setting = languageOfLocale(messagesLocale());
        return component::kOk;
    }
    for (const auto& entry : kLanguageNames) {
        if (std::strcmp(name, entry.name) == 0) {
            setting = entry.language;
            return component::kOk;
        }
    }
    return component::kNotSupported;
}

Language currentLanguage() noexcept {
    int chosen = setting.load();
    if (chosen == kNotChosen) {
        int expected = kNotChosen;
        setting.compare_exchange_strong(expected, languageOfLocale(messagesLocale()));
        chosen = setting.load();
    }
    return static_cast<Language>(chosen);
}

} // namespace kora::dialogs
