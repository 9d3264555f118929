// pcscd and its readers. pcsc-lite is loaded here, for the check only: the service itself
// does not link it.
#include <cstdio>
#include <string>
#include <vector>

#include <winscard.h>

#include "DoctorChecks.h"
#include "platform/DynamicLibrary.h"

namespace kora::veltra::doctor {
namespace {

// X-macro that lists every pcsc-lite function the check calls. It is expanded once to declare the
// pointer fields and once to bind them, so a name added here gets both.
#define KV_PCSC_CALLS(X)                                                                                     \
    X(SCardEstablishContext)                                                                                 \
    X(SCardReleaseContext) X(SCardListReaders) X(SCardGetStatusChange) X(pcsc_stringify_error)

// Function pointers resolved at run time, the library handle they come from, and the load error
// text. The pointers stay null until load binds them.
struct Pcsc {
// Each pointer has the exact type of its declaration in winscard.h, so every call is type-checked
// against the header.
#define KV_PCSC_POINTER(name) decltype(&::name) name = nullptr;
    KV_PCSC_CALLS(KV_PCSC_POINTER)
#undef KV_PCSC_POINTER
    platform::DynamicLibrary library;
    std::string error;

    bool load() {
        library = platform::DynamicLibrary::load("libpcsclite.so.1");
        if (!library) {
            error = library.error();
            return false;
        }
// Stops at the first name that cannot be resolved and keeps the library's error for it. Fields
// bound before it stay set; the rest stay null.
#define KV_PCSC_BIND(name)                                                                                   \
    name = library.function<decltype(&::name)>(#name);                                                       \
    if (name == nullptr) {                                                                                   \
        error = library.error();                                                                             \
        return false;                                                                                        \
    }
        KV_PCSC_CALLS(KV_PCSC_BIND)
#undef KV_PCSC_BIND
        return true;
    }

    // Calls pcsc_stringify_error, so it is usable only after a successful load. It gives the
    // library's text followed by the code as eight hex digits in brackets.
    std::string describe(LONG code) const {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
        return std::string(pcsc_stringify_error(code)) + " (" + hex + ")";
    }
};

// The context, released on every path.
class PcscContext {
  public:
    // Keeps a reference to pcsc, so the Pcsc object must outlive this one. Copying is deleted so
    // the context is released only once.
    PcscContext(const Pcsc& pcsc, SCARDCONTEXT context) noexcept : pcsc_(pcsc), context_(context) {}
    PcscContext(const PcscContext&) = delete;
    PcscContext& operator=(const PcscContext&) = delete;
    ~PcscContext() { pcsc_.SCardReleaseContext(context_); }
    SCARDCONTEXT get() const noexcept { return context_; }

  private:
    const Pcsc& pcsc_;
    SCARDCONTEXT context_;
};

// Two calls: the first asks for the buffer length, the second fills a list of NUL-terminated names
// that ends with an extra NUL. result holds the status of the last call made, so the caller can
// tell "no readers" from an error.
std::vector<std::string> readerNames(const Pcsc& pcsc, SCARDCONTEXT context, LONG& result) {
    DWORD length = 0;
    result = pcsc.SCardListReaders(context, nullptr, nullptr, &length);
    if (result != SCARD_S_SUCCESS || length == 0) return {};
    std::string buffer(length, '\0');
    result = pcsc.SCardListReaders(context, nullptr, buffer.data(), &length);
    if (result != SCARD_S_SUCCESS) return {};
    std::vector<std::string> names;
    // Stops at the empty entry that ends the list, or at the end of the buffer; "A\0B\0\0" yields
    // "A" and "B".
    for (std::size_t at = 0; at < buffer.size() && buffer[at] != '\0';) {
        const std::string name(buffer.c_str() + at);
        names.push_back(name);
        at += name.size() + 1;
    }
    return names;
}

void checkReaders(DoctorReport& report, const Pcsc& pcsc, SCARDCONTEXT context) {
    LONG listed = SCARD_S_SUCCESS;
    const std::vector<std::string> names = readerNames(pcsc, context, listed);
    if (names.empty()) {
        // Both success with an empty list and SCARD_E_NO_READERS_AVAILABLE count as no reader
        // connected; any other status is reported as an error.
        if (listed == SCARD_S_SUCCESS || listed == static_cast<LONG>(SCARD_E_NO_READERS_AVAILABLE))
            report.warn("readers", "no card reader is connected", "plug in the card reader or USB token");
        else
            report.warn("readers", "pcscd could not list its readers: " + pcsc.describe(listed),
                        "restart pcscd: sudo systemctl restart pcscd");
        return;
    }
    std::string found;
    int withCard = 0;
    for (const std::string& name : names) {
        SCARD_READERSTATE state{};
        state.szReader = name.c_str();
        // With UNAWARE as the known state and a zero timeout, the call reports the current state
        // instead of waiting for a change.
        state.dwCurrentState = SCARD_STATE_UNAWARE;
        const LONG asked = pcsc.SCardGetStatusChange(context, 0, &state, 1);
        const char* what = "unknown";
        // A timeout is treated like success here. Any other error leaves the reader "unknown", and
        // it is not counted as holding a card.
        if (asked == SCARD_S_SUCCESS || asked == static_cast<LONG>(SCARD_E_TIMEOUT)) {
            const bool present = (state.dwEventState & SCARD_STATE_PRESENT) != 0;
            withCard += present ? 1 : 0;
            what = present ? "card" : "empty";
        }
        found += (found.empty() ? "" : ", ") + ("\"" + name + "\" (" + what + ")");
    }
    const std::string count = std::to_string(names.size()) + (names.size() == 1 ? " reader: " : " readers: ");
    // Readers but no card in any of them is a warning, for example 2 readers: "A" (empty), "B"
    // (unknown).
    if (withCard == 0)
        report.warn("readers", count + found, "insert the card or plug in the token");
    else
        report.ok("readers", count + found);
}

} // namespace

// On every path this adds the "pcscd" line and then exactly one "readers" line, even when pcscd is
// not usable.
void checkSmartCardService(DoctorReport& report, const DoctorContext&) {
    Pcsc pcsc;
    if (!pcsc.load()) {
        report.fail("pcscd", "the PC/SC library cannot be loaded: " + pcsc.error,
                    "install it: sudo apt-get install libpcsclite1");
        report.warn("readers", "not looked at without pcscd", "fix pcscd first");
        return;
    }
    SCARDCONTEXT context = 0;
    // SCARD_E_NO_SERVICE is reported as pcscd not reachable; any other error is reported as a
    // refused connection.
    const LONG established = pcsc.SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context);
    if (established != SCARD_S_SUCCESS) {
        if (established == static_cast<LONG>(SCARD_E_NO_SERVICE))
            report.fail("pcscd", "not reachable: " + pcsc.describe(established),
                        "start it: sudo systemctl enable --now pcscd.socket");
        else
            report.fail("pcscd", "refused a connection: " + pcsc.describe(established),
                        "restart it: sudo systemctl restart pcscd");
        report.warn("readers", "not looked at without pcscd", "fix pcscd first");
        return;
    }
    // From here the context is released when owner leaves scope, including when checkReaders
    // throws.
    PcscContext owner(pcsc, context);
    report.ok("pcscd", "reachable");
    checkReaders(report, pcsc, owner.get());
}

} // namespace kora::veltra::doctor
