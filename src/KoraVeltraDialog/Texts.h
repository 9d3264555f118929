#pragma once
// The windows' texts and pictures, one array per language of VeltraUtil/Languages.h
// (Texts.cpp).
#include "dialogs/DialogProtocol.h"

namespace kora::dialog {

enum class Text {
    signingCaption,
    capsLockWarning,
    loginCaption,
    loginLabel,
    ok,
    cancel,
    changeCaption,
    changeCapsLockWarning,
    oldPinLabel,
    newPinLabel,
    confirmPinLabel,
    codeCaption,
    codeRenew,
    pleaseWait,
    confirmInserted,
    replugRemoveFirst, // mode 0x10000: pull out first, then insert
    replugInsertAfter,
    insertRemoveFirst, // mode 0x20000
    insertInsert,
    requestedBy, // followed by the requesting page's origin
    readerKeypadCaption,
    readerKeypadMessage,
    readerName, // followed by the card reader's name
    count
};

enum class Picture { insert, remove };

// The text in the language of that number (a kora::LanguageId); English for a number
// no language has.
[[nodiscard]] const char* text(Text id, int language) noexcept;
// The themed icon shown for a re-plug phase.
[[nodiscard]] const char* pictureIcon(Picture picture) noexcept;

} // namespace kora::dialog
