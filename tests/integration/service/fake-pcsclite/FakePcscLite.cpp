// A stand-in for the PC/SC library, found first through LD_LIBRARY_PATH, so that the
// self-check meets a pcscd that answers without the shared private pcscd of the card
// tests. KV_FAKE_PCSC_READERS lists the readers as "name=card;name=empty"; unset or
// empty, there is no reader.
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <winscard.h>

namespace {

std::vector<std::pair<std::string, bool>> readers() {
    std::vector<std::pair<std::string, bool>> list;
    const char* text = std::getenv("KV_FAKE_PCSC_READERS");
    std::string rest = text != nullptr ? text : "";
    while (!rest.empty()) {
        const auto end = rest.find(';');
        const std::string item = rest.substr(0, end);
        rest = end == std::string::npos ? "" : rest.substr(end + 1);
        const auto equals = item.find('=');
        if (equals != std::string::npos)
            list.emplace_back(item.substr(0, equals), item.substr(equals + 1) == "card");
    }
    return list;
}

} // namespace

extern "C" {

PCSC_API LONG SCardEstablishContext(DWORD, LPCVOID, LPCVOID, LPSCARDCONTEXT context) {
    *context = 1;
    return SCARD_S_SUCCESS;
}

PCSC_API LONG SCardReleaseContext(SCARDCONTEXT) {
    return SCARD_S_SUCCESS;
}

PCSC_API LONG SCardListReaders(SCARDCONTEXT, LPCSTR, LPSTR names, LPDWORD length) {
    std::string multi;
    for (const auto& [name, card] : readers())
        multi += name + '\0';
    if (multi.empty()) return SCARD_E_NO_READERS_AVAILABLE;
    multi += '\0';
    if (names != nullptr) {
        if (*length < multi.size()) return SCARD_E_INSUFFICIENT_BUFFER;
        std::memcpy(names, multi.data(), multi.size());
    }
    *length = static_cast<DWORD>(multi.size());
    return SCARD_S_SUCCESS;
}

PCSC_API LONG SCardGetStatusChange(SCARDCONTEXT, DWORD, SCARD_READERSTATE* states, DWORD count) {
    const auto list = readers();
    for (DWORD i = 0; i < count; ++i) {
        states[i].dwEventState = SCARD_STATE_UNKNOWN | SCARD_STATE_CHANGED;
        for (const auto& [name, card] : list)
            if (name == states[i].szReader)
                states[i].dwEventState =
                    SCARD_STATE_CHANGED | (card ? SCARD_STATE_PRESENT : SCARD_STATE_EMPTY);
    }
    return SCARD_S_SUCCESS;
}

PCSC_API const char* pcsc_stringify_error(const LONG) {
    return "fake PC/SC error";
}

} // extern "C"
