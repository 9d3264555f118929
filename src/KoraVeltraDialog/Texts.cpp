// The windows' texts: one array per language, in the order of Text.
#include "Texts.h"

#include <cstddef>

#include "VeltraUtil/Languages.h"

namespace kora::dialog {
namespace {

// Row count for each language column, taken from the enum's trailing count member; each array
// below must hold exactly this many strings, in the enum's order.
constexpr std::size_t kRows = static_cast<std::size_t>(Text::count);

// Traditional Chinese column. Row i answers Text value i, and the trailing comments name the enum
// member each row serves; inserting or dropping a row shifts every later text onto the wrong
// label. The login caption and label carry the English words in parentheses beside the Chinese.
constexpr const char* kTradChinese[] = {
    "請輸入密碼",                                        // signingCaption
    "輸入模式為大寫",                                    // capsLockWarning
    "請輸入您的卡片密碼 ( Please input your password )", // loginCaption
    "卡片密碼 ( Password )",                             // loginLabel
    "確定",                                              // ok
    "取消",                                              // cancel
    "修改密碼",                                          // changeCaption
    "輸入模式為大寫",                                    // changeCapsLockWarning
    "原密碼",                                            // oldPinLabel
    "新密碼",                                            // newPinLabel
    "確認新密碼",                                        // confirmPinLabel
    "請輸入以下圖形驗證碼",                              // codeCaption
    "重新產生",                                          // codeRenew
    "載具偵測中，請稍候...",                             // pleaseWait
    "請再次確認是否插上卡片或載具",                      // confirmInserted
    "請先將放行之憑證拔出後，重新插入。 ",               // replugRemoveFirst
    "請插入放行之憑證。",                                // replugInsertAfter
    "請先將放行之憑證拔出後，重新插入。 ",               // insertRemoveFirst
    "請插入放行之憑證。",                                // insertInsert
    "要求來源：",                                        // requestedBy
    "請在讀卡機上輸入密碼",                              // readerKeypadCaption
    "請在讀卡機的按鍵上輸入您的卡片密碼。",              // readerKeypadMessage
    "讀卡機：",                                          // readerName
};

// Simplified Chinese column, with the same row layout as the traditional one. The replug and
// insert pairs repeat the same two sentences, so both modes show identical prompts in this
// language.
constexpr const char* kSimpChinese[] = {
    "请输入密码",                                        // signingCaption
    "输入模式为大写",                                    // capsLockWarning
    "请输入您的卡片密码 ( Please input your password )", // loginCaption
    "卡片密码 ( Password )",                             // loginLabel
    "确定",                                              // ok
    "取消",                                              // cancel
    "修改密码",                                          // changeCaption
    "输入模式为大写",                                    // changeCapsLockWarning
    "原密码",                                            // oldPinLabel
    "新密码",                                            // newPinLabel
    "确认新密码",                                        // confirmPinLabel
    "请输入以下图形验证码",                              // codeCaption
    "重新生成",                                          // codeRenew
    "载具检测中，请稍候...",                             // pleaseWait
    "请再次确认是否插上卡片或载具",                      // confirmInserted
    "请先将放行之凭证拔出后，重新插入。",                // replugRemoveFirst
    "请插入放行之凭证。",                                // replugInsertAfter
    "请先将放行之凭证拔出后，重新插入。",                // insertRemoveFirst
    "请插入放行之凭证。",                                // insertInsert
    "请求来源：",                                        // requestedBy
    "请在读卡器上输入密码",                              // readerKeypadCaption
    "请在读卡器的键盘上输入您的卡片密码。",              // readerKeypadMessage
    "读卡器：",                                          // readerName
};

// Japanese column. requestedBy and readerName end with a full-width colon because callers append
// the origin or reader name directly after the text, with no separator of their own.
constexpr const char* kJapanese[] = {
    "パスワードを入力してください",                                        // signingCaption
    "大文字入力モードです",                                                // capsLockWarning
    "カードのパスワードを入力してください ( Please input your password )", // loginCaption
    "カードのパスワード ( Password )",                                     // loginLabel
    "OK",                                                                  // ok
    "キャンセル",                                                          // cancel
    "パスワードの変更",                                                    // changeCaption
    "大文字入力モードです",                                                // changeCapsLockWarning
    "現在のパスワード",                                                    // oldPinLabel
    "新しいパスワード",                                                    // newPinLabel
    "新しいパスワード（確認）",                                            // confirmPinLabel
    "以下の画像認証コードを入力してください",                              // codeCaption
    "再生成",                                                              // codeRenew
    "デバイスを検出しています。お待ちください...",                         // pleaseWait
    "カードまたはデバイスが挿入されているか、もう一度確認してください。",  // confirmInserted
    "まず証明書のトークンを抜いてから、もう一度挿入してください。",        // replugRemoveFirst
    "証明書のトークンを挿入してください。",                                // replugInsertAfter
    "まず証明書のトークンを抜いてから、もう一度挿入してください。",        // insertRemoveFirst
    "証明書のトークンを挿入してください。",                                // insertInsert
    "要求元：",                                                            // requestedBy
    "カードリーダーでパスワードを入力",                                    // readerKeypadCaption
    "カードリーダーのキーパッドでカードのパスワードを入力してください。",  // readerKeypadMessage
    "カードリーダー：",                                                    // readerName
};

// English column, and also the fallback for unknown language numbers. requestedBy and readerName
// end with a space for the same reason: addRequesterLine joins the prefix and the origin by plain
// concatenation. Unlike the other columns, insertRemoveFirst here differs from replugRemoveFirst
// by adding "and insert again".
constexpr const char* kEnglish[] = {
    "Please input password",                              // signingCaption
    "\"Caps Lock\" key is on",                            // capsLockWarning
    "Please input password",                              // loginCaption
    "Password",                                           // loginLabel
    "OK",                                                 // ok
    "Cancel",                                             // cancel
    "Change Password",                                    // changeCaption
    "\"Caps Lock\" key is on",                            // changeCapsLockWarning
    "Old Password",                                       // oldPinLabel
    "New Password",                                       // newPinLabel
    "Confirm New Password",                               // confirmPinLabel
    "Confirm the verification code",                      // codeCaption
    "Renew",                                              // codeRenew
    "Detecting, wait please. ",                           // pleaseWait
    "Please confirm your device is inserted.",            // confirmInserted
    "Please draw out your token first.",                  // replugRemoveFirst
    "Please insert your token.",                          // replugInsertAfter
    "Please draw out your token first and insert again.", // insertRemoveFirst
    "Please insert your token.",                          // insertInsert
    "Requested by ",                                      // requestedBy
    "Enter PIN on card reader",                           // readerKeypadCaption
    "Enter your PIN on the card reader's keypad.",        // readerKeypadMessage
    "Card reader: ",                                      // readerName
};

// Pairs each LanguageId with its column; text() picks a column through languageIndex of the chosen
// id, then a row by the Text value.
constexpr auto kColumns = textColumns<kRows>({
    {LanguageId::tradChinese, textColumn<kRows>(kTradChinese)},
    {LanguageId::english, textColumn<kRows>(kEnglish)},
    {LanguageId::japanese, textColumn<kRows>(kJapanese)},
    {LanguageId::simpChinese, textColumn<kRows>(kSimpChinese)},
});

// Indexed by Picture: insert maps to the removable-media icon and remove to the eject icon, so
// this order must follow the enum.
constexpr const char* kPictureIcons[] = {"media-removable-symbolic", "media-eject-symbolic"};

} // namespace

// Two lookups: the number becomes a LanguageId, then that id and the Text value index the table.
const char* text(Text id, int language) noexcept {
    const Language* known = languageByNumber(language);
    // An unknown number, for which languageByNumber returns null, falls back to English instead of
    // failing.
    const LanguageId chosen = known != nullptr ? known->id : LanguageId::english;
    return kColumns[languageIndex(chosen)][static_cast<std::size_t>(id)];
}

// Casts the enum to its position in kPictureIcons, so Picture::insert gives the first entry.
const char* pictureIcon(Picture picture) noexcept {
    return kPictureIcons[static_cast<std::size_t>(picture)];
}

} // namespace kora::dialog
