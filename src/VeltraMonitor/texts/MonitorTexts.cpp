#include "texts/MonitorTexts.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "VeltraUtil/Log.h"

namespace kora::monitor {
namespace {

struct Row {
    int row;
    const char* english;
    const char* tradChinese;
    const char* japanese;
    const char* simpChinese;
};

// The About box's templates: =VeltraName=, =ServerVersion=, =MonitorVersion=,
// =Publisher= and =InstallerVersion= are filled in when it opens.
constexpr Row kRows[] = {
    {1,
     "=VeltraName= Version: =ServerVersion=\nKoraVeltra Monitor Version: =MonitorVersion=\nPublisher: "
     "=Publisher=\n\nInstalled component:\n=InstallerVersion=",
     "=VeltraName= 版本：=ServerVersion=\nKoraVeltra Monitor 版本：=MonitorVersion=\n發行者：=Publisher=\n\n"
     "已安裝元件：\n=InstallerVersion=",
     "=VeltraName= バージョン：=ServerVersion=\nKoraVeltra Monitor バージョン：=MonitorVersion=\n発行元："
     "=Publisher=\n\nインストールされているメンバー：\n=InstallerVersion=",
     "=VeltraName= 版本：=ServerVersion=\nKoraVeltra Monitor 版本：=MonitorVersion=\n发行者：=Publisher=\n\n"
     "已安装元件：\n=InstallerVersion="},
    {2, "turned on", "已啟動", "起動している", "已启动"},
    {3, "turned off", "已關閉", "停止している", "已关闭"},
    {4, "Start logging", "開啟記錄功能", "ログ機能を起動する", "开启记录功能"},
    {5, "Stop logging", "關閉記錄功能", "ログ機能を停止する", "关闭记录功能"},
    {6, "Start", "啟動", "起動する", "启动"},
    {7, "Stop", "停止", "停止する", "停止"},
    {8, "Restart", "重新啟動", "再起動する", "重新启动"},
    {9, "Restart(Administrator)", "重新啟動(系統管理員)", "再起動する(システム管理者)", "重新启动(系统管理员)"},
    {10, "About", "關於", "バージョン情報", "关于"},
    {11, "Log", "紀錄", "ログ", "纪录"},
    {12, "Language", "語言", "語言", "語言"},
    {13, "Quit", "離開", "中止", "退出"},
    {14, "TradChinese", "繁體中文", "繁体字中国語", "繁体中文"},
    {15, "English", "英文", "英語", "英文"},
    {16, "Japanese", "日文", "日本語", "日文"},
    {17, "SimpChinese", "簡體中文", "簡体字中国語", "简体中文"},
    {18, "System hint", "系統提示", "システムメッセージ", "系统提示"},
    {19, "Screenshots", "螢幕截圖", "スクリーンショット", "萤幕截图"},
    {20, "Output ==FileName== to desktop success", "已成功輸出 ==FileName== 至桌面",
     "デスクトップに ==FileName== を出力完了", "已成功輸出 ==FileName== 至桌面"},
    {21, "already restarted", "已重新啟動", "再起動している", "已重新启动"},
    {22, "All quit", "全部離開", "全部中止", "全部退出"},
    {23, "Turn off debug mode", "關閉除錯模式", "デバッグモードを停止する", "关闭除错模式"},
    {24, "Turn on debug mode", "開啟除錯模式", "デバッグモードを起動する", "开启除错模式"},
    {25, "Version:", "版本：", "バージョン：", "版本："},
    {26, "Installed component:\n", "已安裝元件：\n", "インストールされているメンバー：\n", "已安装元件：\n"},
    {27, "Switch to", "切換至", "に切り替え", "切换至"},
    {28,
     "=VeltraName= Version: =ServerVersion=\nKoraVeltra Monitor Version: =MonitorVersion=\nPublisher: "
     "=Publisher=\nDebug mode is on.\n\nInstalled component:\n=InstallerVersion=",
     "=VeltraName= 版本：=ServerVersion=\nKoraVeltra Monitor 版本：=MonitorVersion=\n發行者：=Publisher=\n"
     "除錯模式已開啟。\n\n已安裝元件：\n=InstallerVersion=",
     "=VeltraName= バージョン：=ServerVersion=\nKoraVeltra Monitor バージョン：=MonitorVersion=\n発行元："
     "=Publisher=\nデバッグモードが起動しています。\n\nインストールされているメンバー：\n=InstallerVersion=",
     "=VeltraName= 版本：=ServerVersion=\nKoraVeltra Monitor 版本：=MonitorVersion=\n發行者：=Publisher=\n"
     "除錯模式已開啟。\n\n已安装元件：\n=InstallerVersion="},
    {29, "Clear temporary data", "清除暫存資料", "一時的なデータを消去する", "清除暂存资料"},
    {30, "New version detected. Would you like to update?", "偵測到新版本，請問要更新嗎?",
     "新しいバージョンが検出されました。更新しますか？", "侦测到新版本，请问要更新吗?"},
    {31, "Check for updates", "檢查更新", "アップデートを確認", "检查更新"},
    {32, "Automatically check for updates", "自動檢查更新", "アップデートを確認", "检查更新"},
    {33, "It is the latest version", "目前為最新版本", "現在の最新バージョン", "目前为最新版本"},
    {34, "Run at startup", "開機時自動啟動", "起動時に自動的に実行する", "开机时自动启动"},
    // The service's fixed ports serve one user of the machine at a time; =Uid= is the holder's.
    {35, "cannot start: its ports are held by another user's KoraVeltra (uid =Uid=)",
     "無法啟動：連接埠已被其他使用者的 KoraVeltra 佔用 (uid =Uid=)",
     "を起動できません：ポートは別のユーザーの KoraVeltra が使用中です (uid =Uid=)",
     "无法启动：端口已被其他用户的 KoraVeltra 占用 (uid =Uid=)"},
};

const Row* findRow(int row) {
    const auto found = std::find_if(std::begin(kRows), std::end(kRows), [row](const Row& r) { return r.row == row; });
    return found == std::end(kRows) ? nullptr : found;
}

std::string lowerCased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

const char* monitorTextRow(int row, UiLanguage language) {
    const Row* found = findRow(row);
    if (found == nullptr) return "";
    switch (language) {
    case UiLanguage::tradChinese: return found->tradChinese;
    case UiLanguage::japanese: return found->japanese;
    case UiLanguage::simpChinese: return found->simpChinese;
    case UiLanguage::english: break;
    }
    return found->english;
}

const char* monitorText(MonitorText row, UiLanguage language) {
    return monitorTextRow(static_cast<int>(row), language);
}

const char* monitorText(MonitorText row) { return monitorText(row, monitorState().uiLanguage.load()); }

MonitorText languageNameText(UiLanguage language) {
    switch (language) {
    case UiLanguage::tradChinese: return MonitorText::tradChinese;
    case UiLanguage::japanese: return MonitorText::japanese;
    case UiLanguage::simpChinese: return MonitorText::simpChinese;
    case UiLanguage::english: break;
    }
    return MonitorText::english;
}

std::string messagesLocaleName() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return "C";
}

UiLanguage detectLanguage(const std::string& localeName) {
    const std::string name = lowerCased(localeName);
    logNormal("Detect language: ", name.c_str());
    const auto territory = [&](std::string_view code) {
        return name.size() >= 5 && (name[2] == '_' || name[2] == '-') && name.substr(3, 2) == code;
    };
    const bool chinese = name.find("chinese") != std::string::npos || name.starts_with("zh");
    if (chinese) {
        const bool simplified = name.find("simplified") != std::string::npos ||
                                name.find("hans") != std::string::npos || territory("cn") || territory("sg");
        logNormal("Language: ", simplified ? "Language_SimpChinese" : "Language_TradChinese");
        return simplified ? UiLanguage::simpChinese : UiLanguage::tradChinese;
    }
    if (name.find("english") != std::string::npos || name.starts_with("en")) {
        logNormal("Language: ", "Language_English");
        return UiLanguage::english;
    }
    if (name.starts_with("ja")) {
        logNormal("Language: ", "Language_Japan");
        return UiLanguage::japanese;
    }
    logNormal("Language (default): ", "Language_English");
    return UiLanguage::english;
}

} // namespace kora::monitor
