// Logins on a reader's own keypad: the window that tells the person to type the PIN on the
// reader (the dialog program's reader-keypad window) is the card layer's keypad notice.
#include <memory>
#include <mutex>

#include "LxP11/ReaderKeypad.h"
#include "LxXGPKICrypt/GPKISession.h"
#include "component/ComponentLog.h"
#include "dialogs/ReaderKeypadNotice.h"

namespace kora::gpki {
namespace {

// One window per waiting login; a login runs on one thread from the notice's start to its
// end, so the thread's own pointer finds it (a plain pointer: the component keeps no
// thread-local object with a destructor, which would keep it loaded).
thread_local dialogs::ReaderKeypadNotice* openNotice = nullptr;

class KeypadWindow final : public p11::ReaderKeypadNotice {
  public:
    void keypadWaitBegins(const p11::KeypadWait& wait) override {
        closeOpen();
        auto* notice = new (std::nothrow) dialogs::ReaderKeypadNotice;
        if (notice == nullptr) return;
        // Without a display the reader still takes the PIN; only the window is missing.
        if (const int shown = notice->start(wait.reader, wait.cancel); shown != 0) {
            LX_LOG_WARNING("the reader keypad notice cannot be shown: %d", shown);
            delete notice;
            return;
        }
        openNotice = notice;
    }
    void keypadWaitEnds() override { closeOpen(); }

  private:
    static void closeOpen() noexcept {
        delete openNotice; // closes the window and waits for its watcher
        openNotice = nullptr;
    }
};

} // namespace

void showReaderKeypadWindows() {
    static std::once_flag once;
    std::call_once(once, [] { p11::setReaderKeypadNotice(std::make_shared<KeypadWindow>()); });
}

} // namespace kora::gpki
