// KoraVeltraDialog: the component's windows that ask the user for card secrets, one
// window per run (dialogs/DialogProtocol.h says how the component speaks to it).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtk/gtk.h>
#include <unistd.h>

#include "Channel.h"
#include "Windows.h"
#include "component/ComponentCodes.h"
#include "dialogs/DialogProtocol.h"
#include "dialogs/ReaderLabel.h"
#include "dialogs/RequesterLabel.h"

namespace {

using namespace kora::dialog;
namespace protocol = kora::dialogs::protocol;

struct Kind {
    const char* name;
    void (*run)(const Options&);
    bool readsCommands; // the window follows commands on its input itself
};
constexpr Kind kKinds[] = {
    {protocol::kSigningPin, runSigningPin, false},   {protocol::kLoginPin, runLoginPin, false},
    {protocol::kChangePin, runChangePin, false},     {protocol::kCode, runVerificationCode, false},
    {protocol::kReplug, runReplug, true},            {protocol::kPleaseWait, runPleaseWait, false},
    {protocol::kConfirmInserted, runConfirmInserted, false},
    {protocol::kReaderKeypad, runReaderKeypad, false},
};

bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 2; i < argc; ++i) {
        const auto number = [&](int& out) {
            if (i + 1 >= argc) return false;
            char* end = nullptr;
            out = static_cast<int>(std::strtol(argv[++i], &end, 0));
            return end != nullptr && *end == '\0';
        };
        if (std::strcmp(argv[i], protocol::kLanguageOption) == 0) {
            if (!number(options.language)) return false;
        } else if (std::strcmp(argv[i], protocol::kAlphabetOption) == 0) {
            if (!number(options.alphabet)) return false;
        } else if (std::strcmp(argv[i], protocol::kModeOption) == 0) {
            if (!number(options.mode)) return false;
        } else if (std::strcmp(argv[i], protocol::kSecondsOption) == 0) {
            if (!number(options.seconds)) return false;
        } else if (std::strcmp(argv[i], protocol::kOriginOption) == 0) {
            if (i + 1 >= argc) return false;
            // Shown as given by the component, yet checked here once more.
            options.origin = kora::dialogs::requesterLabel(argv[++i]);
        } else if (std::strcmp(argv[i], protocol::kReaderOption) == 0) {
            if (i + 1 >= argc) return false;
            options.reader = kora::dialogs::readerLabel(argv[++i]);
        } else if (std::strcmp(argv[i], protocol::kShuffleOption) == 0) {
            options.shuffle = true;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // Nothing of the starting process but the pipe reaches the window.
    ::close_range(4, ~0U, 0);
    const Kind* kind = nullptr;
    for (const auto& entry : kKinds)
        if (argc >= 2 && std::strcmp(argv[1], entry.name) == 0) kind = &entry;
    Options options;
    if (kind == nullptr || !parseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s {pin|login|change-pin|code|replug|wait|confirm|reader-keypad} --language N [--origin O] [options]\n",
                     argv[0]);
        return 2;
    }
    if (!gtk_init_check(&argc, &argv)) {
        answer(std::string(protocol::kResult) + " " + std::to_string(kora::component::kGeneralFailure));
        return 1;
    }
    // End of input (the component gave up or ended) closes the window unanswered.
    if (!kind->readsCommands) watchCommands({});
    kind->run(options);
    return 0;
}
