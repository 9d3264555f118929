#pragma once
// The windows of the program, one function each: builds the window, shows it, and
// returns once it has answered (or its input ended).
#include <string>

namespace kora::dialog {

struct Options {
    int language = 2;
    bool shuffle = false;  // code: the four controls in random cells
    int alphabet = 0;      // code: alphabet selector bits (0: all)
    int mode = 0x10000;    // replug: 0x10000 pull out and insert, 0x20000 insert
    int seconds = 0;       // wait: the countdown
    std::string origin;    // PIN windows: the requesting page, as a plain label (empty: none)
    std::string reader;    // reader-keypad: the card reader's name, as a plain label
};

void runSigningPin(const Options& options);
void runLoginPin(const Options& options);
void runChangePin(const Options& options);
void runVerificationCode(const Options& options);
void runReplug(const Options& options);
void runPleaseWait(const Options& options);
void runConfirmInserted(const Options& options);
void runReaderKeypad(const Options& options);

} // namespace kora::dialog
