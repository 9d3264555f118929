#pragma once
// The language of every dialog: chosen once per process, at the first dialog, by the
// "default" rule unless a name chose it before. The languages, their setting names and
// the locale rule are those of VeltraUtil/Languages.h.
#include "VeltraUtil/Languages.h"

namespace kora::dialogs {

// "default" (from the locale) or a language's setting name ("big5", "gb", "english",
// "jp"): 0; no name 5005; any other name 5004.
[[nodiscard]] int selectLanguage(const char* name) noexcept;
// The setting, chosen by the "default" rule when nothing chose it yet.
[[nodiscard]] LanguageId currentLanguage() noexcept;

} // namespace kora::dialogs
