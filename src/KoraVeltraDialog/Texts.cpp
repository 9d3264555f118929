// The text table: Traditional Chinese, Simplified Chinese, Japanese and English.
#include "Texts.h"

#include <array>
#include <cstddef>

namespace kora::dialog {
namespace {

struct Row {
    Text id;
    const char* traditional;
    const char* simplified;
    const char* japanese;
    const char* english;
};

constexpr Row kTexts[] = {
    {Text::signingCaption, "請輸入密碼", "请输入密码", "パスワードを入力してください", "Please input password"},
    {Text::capsLockWarning, "輸入模式為大寫", "输入模式为大写", "大文字入力モードです", "\"Caps Lock\" key is on"},
    {Text::loginCaption, "請輸入您的卡片密碼 ( Please input your password )",
     "请输入您的卡片密码 ( Please input your password )",
     "カードのパスワードを入力してください ( Please input your password )", "Please input password"},
    {Text::loginLabel, "卡片密碼 ( Password )", "卡片密码 ( Password )", "カードのパスワード ( Password )", "Password"},
    {Text::ok, "確定", "确定", "OK", "OK"},
    {Text::cancel, "取消", "取消", "キャンセル", "Cancel"},
    {Text::changeCaption, "修改密碼", "修改密码", "パスワードの変更", "Change Password"},
    {Text::changeCapsLockWarning, "輸入模式為大寫", "输入模式为大写", "大文字入力モードです", "\"Caps Lock\" key is on"},
    {Text::oldPinLabel, "原密碼", "原密码", "現在のパスワード", "Old Password"},
    {Text::newPinLabel, "新密碼", "新密码", "新しいパスワード", "New Password"},
    {Text::confirmPinLabel, "確認新密碼", "确认新密码", "新しいパスワード（確認）", "Confirm New Password"},
    {Text::codeCaption, "請輸入以下圖形驗證碼", "请输入以下图形验证码", "以下の画像認証コードを入力してください",
     "Confirm the verification code"},
    {Text::codeRenew, "重新產生", "重新生成", "再生成", "Renew"},
    {Text::pleaseWait, "載具偵測中，請稍候...", "载具检测中，请稍候...", "デバイスを検出しています。お待ちください...",
     "Detecting, wait please. "},
    {Text::confirmInserted, "請再次確認是否插上卡片或載具", "请再次确认是否插上卡片或载具",
     "カードまたはデバイスが挿入されているか、もう一度確認してください。", "Please confirm your device is inserted."},
    {Text::replugRemoveFirst, "請先將放行之憑證拔出後，重新插入。 ", "请先将放行之凭证拔出后，重新插入。",
     "まず証明書のトークンを抜いてから、もう一度挿入してください。", "Please draw out your token first."},
    {Text::replugInsertAfter, "請插入放行之憑證。", "请插入放行之凭证。", "証明書のトークンを挿入してください。",
     "Please insert your token."},
    {Text::insertRemoveFirst, "請先將放行之憑證拔出後，重新插入。 ", "请先将放行之凭证拔出后，重新插入。",
     "まず証明書のトークンを抜いてから、もう一度挿入してください。",
     "Please draw out your token first and insert again."},
    {Text::insertInsert, "請插入放行之憑證。", "请插入放行之凭证。", "証明書のトークンを挿入してください。",
     "Please insert your token."},
    {Text::requestedBy, "要求來源：", "请求来源：", "要求元：", "Requested by "},
};
static_assert(std::size(kTexts) == static_cast<std::size_t>(Text::count), "one row per text");

constexpr bool rowsInOrder() {
    for (std::size_t i = 0; i < std::size(kTexts); ++i)
        if (static_cast<std::size_t>(kTexts[i].id) != i) return false;
    return true;
}
static_assert(rowsInOrder(), "rows in the order of Text");

constexpr const char* kPictureIcons[] = {"media-removable-symbolic", "media-eject-symbolic"};

} // namespace

const char* text(Text id, int language) noexcept {
    const Row& row = kTexts[static_cast<std::size_t>(id)];
    switch (language) {
    case dialogs::protocol::kTraditionalChinese:
        return row.traditional;
    case dialogs::protocol::kSimplifiedChinese:
        return row.simplified;
    case dialogs::protocol::kJapanese:
        return row.japanese;
    default:
        return row.english;
    }
}

const char* pictureIcon(Picture picture) noexcept { return kPictureIcons[static_cast<std::size_t>(picture)]; }

} // namespace kora::dialog
