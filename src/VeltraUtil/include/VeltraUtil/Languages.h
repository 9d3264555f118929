#pragma once
// The user-interface languages, written once. The component's language setting, the
// dialog program, the tray monitor and the self-check all read this table; each program
// keeps its texts as one array per language in the table's order, checked at compile
// time (textColumns below), so a new language is a row here and an array in each
// program's texts, and the build fails until every program has its array.
#include <array>
#include <cstddef>
#include <string_view>

namespace kora {

// The number a language goes by between programs: the dialog program's --language.
enum class LanguageId : int { tradChinese = 1, english = 2, simpChinese = 3, japanese = 4 };

// Which locale names choose a language, compared without regard to case: a name that
// starts with `code` ("zh_TW.UTF-8") or holds `word` ("Chinese (Traditional)_Taiwan.950")
// and, when `marks` are given, holds one of them as well. Rules with marks are tried
// first, so zh_CN picks Simplified Chinese before plain zh picks Traditional.
struct LocaleRule {
    std::string_view code;
    std::string_view word;
    std::array<std::string_view, 6> marks;
};

struct Language {
    LanguageId id;
    int monitorCommand;       // the tray monitor's Language submenu command
    int monitorBit;           // the tray monitor's uiLanguage value
    int monitorNameText;      // the monitor's text row that names the language (14-17)
    const char* settingName;  // the component's language setting ("big5", "gb", ...)
    const char* nativeName;   // the language in its own script
    const char* englishName;  // for reports and artefact names
    const char* logName;      // what the monitor's "Language: " line says
    const char* fontLanguage; // fontconfig's tag of the script its texts need; null: none
    LocaleRule localeRule;
};

// In the order of the monitor's Language submenu.
inline constexpr Language kLanguages[] = {
    {LanguageId::tradChinese,
     61007,
     1,
     14,
     "big5",
     "繁體中文",
     "Traditional Chinese",
     "Language_TradChinese",
     "zh-tw",
     {"zh", "chinese", {}}},
    {LanguageId::english,
     61008,
     2,
     15,
     "english",
     "English",
     "English",
     "Language_English",
     nullptr,
     {"en", "english", {}}},
    {LanguageId::japanese,
     61013,
     4,
     16,
     "jp",
     "日本語",
     "Japanese",
     "Language_Japan",
     "ja",
     {"ja", "japanese", {}}},
    {LanguageId::simpChinese,
     61010,
     8,
     17,
     "gb",
     "简体中文",
     "Simplified Chinese",
     "Language_SimpChinese",
     "zh-cn",
     {"zh", "chinese", {"simplified", "hans", "_cn", "-cn", "_sg", "-sg"}}},
};
inline constexpr std::size_t kLanguageCount = std::size(kLanguages);

// What a locale name that no rule matches gets.
inline constexpr LanguageId kFallbackLanguage = LanguageId::english;

// The language's row; the fallback's for an id no row has.
[[nodiscard]] const Language& languageOf(LanguageId id) noexcept;
// The row with that number, or null.
[[nodiscard]] const Language* languageByNumber(int number) noexcept;
// The row's place in kLanguages (and in every program's text arrays).
[[nodiscard]] std::size_t languageIndex(LanguageId id) noexcept;

// The language the locale name's rule chooses, or null when none does.
[[nodiscard]] const Language* languageOfLocale(std::string_view localeName) noexcept;
// The same with the fallback for a name no rule matches.
[[nodiscard]] LanguageId languageOfLocaleOrFallback(std::string_view localeName) noexcept;
// The locale the user's messages follow, in the C library's order: LC_ALL, LC_MESSAGES,
// LANG, else "C".
[[nodiscard]] const char* messagesLocaleName() noexcept;

// A program's texts: one array of `Rows` texts per language.
template <std::size_t Rows> using TextColumn = std::array<const char*, Rows>;

// One language's array, refused at compile time unless it has exactly `Rows` texts.
template <std::size_t Rows, std::size_t N>
consteval TextColumn<Rows> textColumn(const char* const (&texts)[N]) {
    static_assert(N == Rows, "a language's texts need one entry per row");
    TextColumn<Rows> column{};
    for (std::size_t i = 0; i < N; ++i)
        column[i] = texts[i];
    return column;
}

// The per-language arrays in the table's order, refused at compile time unless there is
// one per language: use as textColumns<Rows>({{LanguageId::..., textColumn<Rows>(...)}, ...}).
template <std::size_t Rows> struct LanguageColumn {
    LanguageId id;
    TextColumn<Rows> texts;
};
template <std::size_t Rows, std::size_t N>
consteval std::array<TextColumn<Rows>, kLanguageCount> textColumns(const LanguageColumn<Rows> (&columns)[N]) {
    static_assert(N == kLanguageCount, "one text array per language of kLanguages");
    std::array<TextColumn<Rows>, kLanguageCount> ordered{};
    for (std::size_t i = 0; i < N; ++i) {
        // Not a constant expression when the arrays are out of the table's order.
        if (columns[i].id != kLanguages[i].id) throw "text arrays out of the order of kLanguages";
        for (const char* text : columns[i].texts)
            if (text == nullptr) throw "a text array with an empty entry";
        ordered[i] = columns[i].texts;
    }
    return ordered;
}

} // namespace kora
