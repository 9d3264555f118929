/*
 * Keeps the dialog language for the whole process in one atomic integer, where 0 means nothing
 * chosen yet. selectLanguage sets it from a setting name or from the locale. currentLanguage fills
 * it from the locale on its first read if no name chose it before.
 */
#include "dialogs/Language.h"

#include <atomic>
#include <cstring>

#include "component/ComponentCodes.h"

namespace kora::dialogs {
namespace {

constexpr int kNotChosen = 0;
std::atomic<int> setting{kNotChosen};

int localeLanguage() noexcept {
    return static_cast<int>(languageOfLocaleOrFallback(messagesLocaleName()));
}

} // namespace

int selectLanguage(const char* name) noexcept {
    if (name == nullptr) return component::kBadArgument;
    if (std::strcmp(name, "default") == 0) {
        setting = localeLanguage();
        return component::kOk;
    }
    for (const auto& language : kLanguages) {
        if (std::strcmp(name, language.settingName) == 0) {
            setting = static_cast<int>(language.id);
            return component::kOk;
        }
    }
    return component::kNotSupported;
}

LanguageId currentLanguage() noexcept {
    int chosen = setting.load();
    if (chosen == kNotChosen) {
        int expected = kNotChosen;
        // The compare-exchange writes only while the setting is still 0, so a language chosen
        // meanwhile by selectLanguage on another thread is kept and not overwritten by the locale.
        setting.compare_exchange_strong(expected, localeLanguage());
        chosen = setting.load();
    }
    return static_cast<LanguageId>(chosen);
}

} // namespace kora::dialogs
