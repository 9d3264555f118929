#pragma once
// How the component and the dialog program (bin/KoraVeltraDialog) speak. The component
// starts the program per prompt, without a shell:
//
//   KoraVeltraDialog <kind> --language <n> [options]
//
// where n is the number of a kora::LanguageId (VeltraUtil/Languages.h).
// Arguments carry no secret. The program writes its answers as lines on descriptor 3
// and reads the component's commands as lines on its standard input; end of input
// closes the window (the component has gone or gave up).
//
// Answers:   "ready"                      the window is shown and takes typing
//            "pin <n>" + n bytes          the PIN typed (signing and login forms)
//            "pins <a> <b> <c>" + bytes   old, new and confirmation (change form)
//            "result <code>"              the dialog's code (0, 5001, 5038, 5070)
// Commands:  "show <phase> <seconds>"     re-plug window: phase 0/2 insert, 1 remove;
//                                         seconds left, -1 without a limit
// The reader-keypad window gives no answer but "ready" and, when the person cancels it,
// "result 5070"; the component closes it by ending its input once the card answered.
// A program that ends before "ready" without a result could not show its window
// (5001); one that ends after it without an answer was closed (5070).

namespace kora::dialogs::protocol {

inline constexpr const char* kProgramName = "KoraVeltraDialog";

// The kinds of window, the first argument.
inline constexpr const char* kSigningPin = "pin";        // keypad PIN dialog
inline constexpr const char* kLoginPin = "login";        // plain card login PIN dialog
inline constexpr const char* kChangePin = "change-pin";  // old / new / confirmation with keypad
inline constexpr const char* kCode = "code";             // graphic verification code
inline constexpr const char* kReplug = "replug";         // pull out / insert the token
inline constexpr const char* kPleaseWait = "wait";       // closing countdown
inline constexpr const char* kConfirmInserted = "confirm";
inline constexpr const char* kReaderKeypad = "reader-keypad"; // type the PIN on the reader

inline constexpr const char* kLanguageOption = "--language";
inline constexpr const char* kShuffleOption = "--shuffle";   // code: the four controls in random cells
inline constexpr const char* kAlphabetOption = "--alphabet"; // code: alphabet selector bits
inline constexpr const char* kModeOption = "--mode";         // replug: 0x10000 or 0x20000
inline constexpr const char* kSecondsOption = "--seconds";   // wait: the countdown
// pin, login, change-pin, reader-keypad: the requesting page's origin
// (dialogs/Requester.h), shown as "Requested by <origin>"; left out when no page is known.
inline constexpr const char* kOriginOption = "--origin";
// reader-keypad: the card reader's name (dialogs/ReaderLabel.h).
inline constexpr const char* kReaderOption = "--reader";

inline constexpr const char* kReady = "ready";
inline constexpr const char* kPin = "pin";
inline constexpr const char* kPins = "pins";
inline constexpr const char* kResult = "result";
inline constexpr const char* kShow = "show";

// The longest secret a field gives, in bytes.
inline constexpr unsigned kMaxPinBytes = 259;

} // namespace kora::dialogs::protocol
