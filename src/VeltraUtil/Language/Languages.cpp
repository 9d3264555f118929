/*
 * Looks up entries of the kLanguages table by id or by locale name, and reads the messages locale
 * from the environment. A locale rule matches when the name starts with its code or contains its
 * word, compared without regard to case, and, if the rule has marks, also contains one of them.
 * languageOfLocale tries rules with marks before rules without, so a rule that also needs a mark
 * wins over an unmarked rule that matches the same name, whatever their order in the table. When
 * no id or locale is found, the fallback helpers answer with kFallbackLanguage.
 */
#include "VeltraUtil/Languages.h"

#include <cstdlib>

namespace kora {
namespace {

char lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Both compared without regard to case; `part` is lower case already.
bool startsWith(std::string_view text, std::string_view part) noexcept {
    // A part longer than the text never matches; an empty part always does, which is why matches
    // checks code and word for emptiness first.
    if (part.size() > text.size()) return false;
    for (std::size_t i = 0; i < part.size(); ++i)
        if (lower(text[i]) != part[i]) return false;
    return true;
}

bool holds(std::string_view text, std::string_view part) noexcept {
    for (std::size_t at = 0; at + part.size() <= text.size(); ++at)
        if (startsWith(text.substr(at), part)) return true;
    return false;
}

// Only the first mark is tested, so a rule whose first mark is empty counts as having no marks at
// all.
bool hasMarks(const LocaleRule& rule) noexcept {
    return !rule.marks.front().empty();
}

bool matches(const LocaleRule& rule, std::string_view name) noexcept {
    const bool language =
        (!rule.code.empty() && startsWith(name, rule.code)) || (!rule.word.empty() && holds(name, rule.word));
    if (!language) return false;
    if (!hasMarks(rule)) return true;
    for (const auto mark : rule.marks)
        if (!mark.empty() && holds(name, mark)) return true;
    return false;
}

} // namespace

// An unknown id gives the kFallbackLanguage entry; that id must be in kLanguages, since its lookup
// result is dereferenced unchecked.
const Language& languageOf(LanguageId id) noexcept {
    const Language* found = languageByNumber(static_cast<int>(id));
    return found != nullptr ? *found : *languageByNumber(static_cast<int>(kFallbackLanguage));
}

const Language* languageByNumber(int number) noexcept {
    for (const auto& language : kLanguages)
        if (static_cast<int>(language.id) == number) return &language;
    return nullptr;
}

// The index comes from pointer subtraction, so kLanguages must be the array that languageOf's
// results point into.
std::size_t languageIndex(LanguageId id) noexcept {
    return static_cast<std::size_t>(&languageOf(id) - kLanguages);
}

const Language* languageOfLocale(std::string_view localeName) noexcept {
    // First pass: only marked rules; second pass: only unmarked ones. The first match within a
    // pass wins, in table order.
    for (const bool marked : {true, false}) {
        for (const auto& language : kLanguages)
            if (hasMarks(language.localeRule) == marked && matches(language.localeRule, localeName))
                return &language;
    }
    return nullptr;
}

LanguageId languageOfLocaleOrFallback(std::string_view localeName) noexcept {
    const Language* language = languageOfLocale(localeName);
    return language != nullptr ? language->id : kFallbackLanguage;
}

// Same priority as the C library's message category: LC_ALL, then LC_MESSAGES, then LANG, skipping
// empty values; "C" when none is set.
const char* messagesLocaleName() noexcept {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return "C";
}

} // namespace kora
