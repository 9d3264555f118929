#pragma once
// The process's reader watcher: one thread keeps the number of card readers pcscd lists
// current (SCardGetStatusChange with the plug-and-play notification, so readers that
// come and go are seen). The reader check asks it instead of making a pcscd round trip
// of its own.

namespace kora::scard {

struct ReaderView {
    bool known = false; // false: no answer yet, or pcscd went away (ask pcscd directly)
    int readers = 0;
};

// What the watcher knows now; the first call starts it.
ReaderView watchedReaders() noexcept;

} // namespace kora::scard
