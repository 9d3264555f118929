/*
 * Keeps every monitor text in four constant arrays, one per language, each holding one string per
 * row; textColumns gathers them into kColumns. A lookup takes a 1-based row and a language:
 * monitorTextRow checks the row against kMonitorTextRows, then reads column
 * languageIndex(language) at position row - 1. The overloads without a language read uiLanguage
 * from monitorState() at the moment of the call, so the same row can give another text after a
 * language switch. detectLanguage maps a locale name to a language through languageOfLocale and
 * falls back to kFallbackLanguage.
 */
#include "texts/MonitorTexts.h"

#include <string>

#include "VeltraUtil/Log.h"

namespace kora::monitor {
namespace {

// Each language array lists its rows in order, and a row's text is found only by its position, so
// an entry missing or moved in the middle shifts every later row.
constexpr std::size_t kRows = kMonitorTextRows;

// One array per language, row 1 first. The About box's templates (rows 1 and 28) have
// =VeltraName=, =ServerVersion=, =MonitorVersion=, =Publisher= and =InstallerVersion=
// filled in when it opens. Texts that are the same in two languages, and the Simplified
// Chinese rows 20 and 28 in traditional characters, are stored that way.
constexpr const char* kEnglish[] = {
    /*  1 */ "=VeltraName= Version: =ServerVersion=\n"
             "KoraVeltra Monitor Version: =MonitorVersion=\n"
             "Publisher: =Publisher=\n"
             "\n"
             "Installed component:\n"
             "=InstallerVersion=",
    /*  2 */ "turned on",
    /*  3 */ "turned off",
    /*  4 */ "Start logging",
    /*  5 */ "Stop logging",
    /*  6 */ "Start",
    /*  7 */ "Stop",
    /*  8 */ "Restart",
    /*  9 */ "Restart(Administrator)",
    /* 10 */ "About",
    /* 11 */ "Log",
    /* 12 */ "Language",
    /* 13 */ "Quit",
    /* 14 */ "TradChinese",
    /* 15 */ "English",
    /* 16 */ "Japanese",
    /* 17 */ "SimpChinese",
    /* 18 */ "System hint",
    /* 19 */ "Screenshots",
    /* 20 */ "Output ==FileName== to desktop success",
    /* 21 */ "already restarted",
    /* 22 */ "All quit",
    /* 23 */ "Turn off debug mode",
    /* 24 */ "Turn on debug mode",
    /* 25 */ "Version:",
    /* 26 */ "Installed component:\n",
    /* 27 */ "Switch to",
    /* 28 */
    "=VeltraName= Version: =ServerVersion=\n"
    "KoraVeltra Monitor Version: =MonitorVersion=\n"
    "Publisher: =Publisher=\n"
    "Debug mode is on.\n"
    "\n"
    "Installed component:\n"
    "=InstallerVersion=",
    /* 29 */ "Clear temporary data",
    /* 30 */ "New version detected. Would you like to update?",
    /* 31 */ "Check for updates",
    /* 32 */ "Automatically check for updates",
    /* 33 */ "It is the latest version",
    /* 34 */ "Run at startup",
    // The service's fixed ports serve one user of the machine at a time; =Uid= is the holder's.
    /* 35 */ "cannot start: its ports are held by another user's KoraVeltra (uid =Uid=)",
};

// Same rows in the same order as kEnglish; positions, not the row comments, decide which text a
// row number reads.
constexpr const char* kTradChinese[] = {
    /*  1 */ "=VeltraName= 版本：=ServerVersion=\n"
             "KoraVeltra Monitor 版本：=MonitorVersion=\n"
             "發行者：=Publisher=\n"
             "\n"
             "已安裝元件：\n"
             "=InstallerVersion=",
    /*  2 */ "已啟動",
    /*  3 */ "已關閉",
    /*  4 */ "開啟記錄功能",
    /*  5 */ "關閉記錄功能",
    /*  6 */ "啟動",
    /*  7 */ "停止",
    /*  8 */ "重新啟動",
    /*  9 */ "重新啟動(系統管理員)",
    /* 10 */ "關於",
    /* 11 */ "紀錄",
    /* 12 */ "語言",
    /* 13 */ "離開",
    /* 14 */ "繁體中文",
    /* 15 */ "英文",
    /* 16 */ "日文",
    /* 17 */ "簡體中文",
    /* 18 */ "系統提示",
    /* 19 */ "螢幕截圖",
    /* 20 */ "已成功輸出 ==FileName== 至桌面",
    /* 21 */ "已重新啟動",
    /* 22 */ "全部離開",
    /* 23 */ "關閉除錯模式",
    /* 24 */ "開啟除錯模式",
    /* 25 */ "版本：",
    /* 26 */ "已安裝元件：\n",
    /* 27 */ "切換至",
    /* 28 */
    "=VeltraName= 版本：=ServerVersion=\n"
    "KoraVeltra Monitor 版本：=MonitorVersion=\n"
    "發行者：=Publisher=\n"
    "除錯模式已開啟。\n"
    "\n"
    "已安裝元件：\n"
    "=InstallerVersion=",
    /* 29 */ "清除暫存資料",
    /* 30 */ "偵測到新版本，請問要更新嗎?",
    /* 31 */ "檢查更新",
    /* 32 */ "自動檢查更新",
    /* 33 */ "目前為最新版本",
    /* 34 */ "開機時自動啟動",
    // The service's fixed ports serve one user of the machine at a time; =Uid= is the holder's.
    /* 35 */ "無法啟動：連接埠已被其他使用者的 KoraVeltra 佔用 (uid =Uid=)",
};

// Same 35 rows in kEnglish's order, read by position.
constexpr const char* kJapanese[] = {
    /*  1 */ "=VeltraName= バージョン：=ServerVersion=\n"
             "KoraVeltra Monitor バージョン：=MonitorVersion=\n"
             "発行元：=Publisher=\n"
             "\n"
             "インストールされているメンバー：\n"
             "=InstallerVersion=",
    /*  2 */ "起動している",
    /*  3 */ "停止している",
    /*  4 */ "ログ機能を起動する",
    /*  5 */ "ログ機能を停止する",
    /*  6 */ "起動する",
    /*  7 */ "停止する",
    /*  8 */ "再起動する",
    /*  9 */ "再起動する(システム管理者)",
    /* 10 */ "バージョン情報",
    /* 11 */ "ログ",
    /* 12 */ "語言",
    /* 13 */ "中止",
    /* 14 */ "繁体字中国語",
    /* 15 */ "英語",
    /* 16 */ "日本語",
    /* 17 */ "簡体字中国語",
    /* 18 */ "システムメッセージ",
    /* 19 */ "スクリーンショット",
    /* 20 */ "デスクトップに ==FileName== を出力完了",
    /* 21 */ "再起動している",
    /* 22 */ "全部中止",
    /* 23 */ "デバッグモードを停止する",
    /* 24 */ "デバッグモードを起動する",
    /* 25 */ "バージョン：",
    /* 26 */ "インストールされているメンバー：\n",
    /* 27 */ "に切り替え",
    /* 28 */
    "=VeltraName= バージョン：=ServerVersion=\n"
    "KoraVeltra Monitor バージョン：=MonitorVersion=\n"
    "発行元：=Publisher=\n"
    "デバッグモードが起動しています。\n"
    "\n"
    "インストールされているメンバー：\n"
    "=InstallerVersion=",
    /* 29 */ "一時的なデータを消去する",
    /* 30 */ "新しいバージョンが検出されました。更新しますか？",
    /* 31 */ "アップデートを確認",
    /* 32 */ "アップデートを確認",
    /* 33 */ "現在の最新バージョン",
    /* 34 */ "起動時に自動的に実行する",
    // The service's fixed ports serve one user of the machine at a time; =Uid= is the holder's.
    /* 35 */ "を起動できません：ポートは別のユーザーの KoraVeltra が使用中です (uid =Uid=)",
};

// Same 35 rows in kEnglish's order, read by position.
constexpr const char* kSimpChinese[] = {
    /*  1 */ "=VeltraName= 版本：=ServerVersion=\n"
             "KoraVeltra Monitor 版本：=MonitorVersion=\n"
             "发行者：=Publisher=\n"
             "\n"
             "已安装元件：\n"
             "=InstallerVersion=",
    /*  2 */ "已启动",
    /*  3 */ "已关闭",
    /*  4 */ "开启记录功能",
    /*  5 */ "关闭记录功能",
    /*  6 */ "启动",
    /*  7 */ "停止",
    /*  8 */ "重新启动",
    /*  9 */ "重新启动(系统管理员)",
    /* 10 */ "关于",
    /* 11 */ "纪录",
    /* 12 */ "語言",
    /* 13 */ "退出",
    /* 14 */ "繁体中文",
    /* 15 */ "英文",
    /* 16 */ "日文",
    /* 17 */ "简体中文",
    /* 18 */ "系统提示",
    /* 19 */ "萤幕截图",
    /* 20 */ "已成功輸出 ==FileName== 至桌面",
    /* 21 */ "已重新启动",
    /* 22 */ "全部退出",
    /* 23 */ "关闭除错模式",
    /* 24 */ "开启除错模式",
    /* 25 */ "版本：",
    /* 26 */ "已安装元件：\n",
    /* 27 */ "切换至",
    /* 28 */
    "=VeltraName= 版本：=ServerVersion=\n"
    "KoraVeltra Monitor 版本：=MonitorVersion=\n"
    "發行者：=Publisher=\n"
    "除錯模式已開啟。\n"
    "\n"
    "已安装元件：\n"
    "=InstallerVersion=",
    /* 29 */ "清除暂存资料",
    /* 30 */ "侦测到新版本，请问要更新吗?",
    /* 31 */ "检查更新",
    /* 32 */ "检查更新",
    /* 33 */ "目前为最新版本",
    /* 34 */ "开机时自动启动",
    // The service's fixed ports serve one user of the machine at a time; =Uid= is the holder's.
    /* 35 */ "无法启动：端口已被其他用户的 KoraVeltra 占用 (uid =Uid=)",
};

// kColumns is read with languageIndex(language) as its first index and row - 1 as its second.
constexpr auto kColumns = textColumns<kRows>({
    {LanguageId::tradChinese, textColumn<kRows>(kTradChinese)},
    {LanguageId::english, textColumn<kRows>(kEnglish)},
    {LanguageId::japanese, textColumn<kRows>(kJapanese)},
    {LanguageId::simpChinese, textColumn<kRows>(kSimpChinese)},
});

} // namespace

// Rows outside 1 to kRows give "", for example 0 or 36. Row 20 reads position 19 of the column.
const char* monitorTextRow(int row, LanguageId language) {
    if (row < 1 || static_cast<std::size_t>(row) > kRows) return "";
    return kColumns[languageIndex(language)][static_cast<std::size_t>(row - 1)];
}

const char* monitorText(MonitorText row, LanguageId language) {
    return monitorTextRow(static_cast<int>(row), language);
}

// uiLanguage is read with load() once per call, and that one value picks the column.
const char* monitorText(MonitorText row) {
    return monitorText(row, monitorState().uiLanguage.load());
}

// The name row (14 to 17) is read in the current UI language: with an English UI the Japanese
// entry reads "Japanese", with a Japanese UI "日本語".
const char* languageNameText(LanguageId language) {
    return monitorTextRow(languageOf(language).monitorNameText, monitorState().uiLanguage.load());
}

// Only the ASCII letters A to Z are lowered and other bytes pass unchanged, so "zh_TW.UTF-8"
// becomes "zh_tw.utf-8" before languageOfLocale sees it.
LanguageId detectLanguage(const std::string& localeName) {
    std::string name = localeName;
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    logNormal("Detect language: ", name.c_str());
    // A null from languageOfLocale means no rule matched, and kFallbackLanguage is used.
    if (const Language* language = languageOfLocale(name)) {
        logNormal("Language: ", language->logName);
        return language->id;
    }
    logNormal("Language (default): ", languageOf(kFallbackLanguage).logName);
    return kFallbackLanguage;
}

} // namespace kora::monitor
