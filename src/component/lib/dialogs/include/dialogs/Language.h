#pragma once
// The language of every dialog: chosen once per process, at the first dialog, by the
// "default" rule unless a name chose it before.
#include "dialogs/DialogProtocol.h"

namespace kora::dialogs {

// "default" (from the locale), "big5", "gb", "english", "jp": 0; no name 5005; any
// other name 5004.
[[nodiscard]] int selectLanguage(const char* name) noexcept;
// The setting, chosen by the "default" rule when nothing chose it yet.
[[nodiscard]] protocol::Language currentLanguage() noexcept;
// The "default" rule over a locale name ("zh_TW.UTF-8", "ja_JP", "C" ...): zh_CN and
// zh_SG Simplified Chinese, other zh Traditional Chinese, ja Japanese, else English.
[[nodiscard]] protocol::Language languageOfLocale(const char* locale) noexcept;

} // namespace kora::dialogs
