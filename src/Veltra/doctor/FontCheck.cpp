// The fonts the dialogs and the tray need for their language. Traditional and Simplified
// Chinese and Japanese texts come out as empty boxes without a font that covers them;
// fontconfig's fc-list (run without a shell) says whether one is installed. The language
// is the one the dialogs choose by default, from the locale; a page may still choose
// another one at run time.
#include <string>

#include "DoctorChecks.h"
#include "dialogs/Language.h"
#include "platform/Spawn.h"

namespace kora::veltra::doctor {
namespace {

// The first font family of fc-list's answer (one per line; fontconfig's own complaints,
// which come on the same capture, start with "Fontconfig "); empty when none.
std::string firstFamily(const std::string& listing) {
    std::size_t start = 0;
    while (start < listing.size()) {
        std::size_t end = listing.find('\n', start);
        if (end == std::string::npos) end = listing.size();
        const std::string line = listing.substr(start, end - start);
        if (line.find_first_not_of(" \t\r") != std::string::npos && !line.starts_with("Fontconfig "))
            return line.substr(0, line.find(','));
        start = end + 1;
    }
    return {};
}

} // namespace

void checkFonts(DoctorReport& report, const DoctorContext&) {
    const Language& need = languageOf(dialogs::currentLanguage());
    const std::string language = std::string("the dialogs speak ") + need.englishName + " (from the locale)";
    if (need.fontLanguage == nullptr) {
        report.ok("fonts", language + ": no further font needed");
        return;
    }
    const std::string advice = "sudo apt install fonts-noto-cjk (or fonts-wqy-microhei)";
    const auto fcList = platform::findOnPath("fc-list");
    if (fcList.empty()) {
        report.warn("fonts", language + ", and fc-list (fontconfig) is missing to check its fonts", advice);
        return;
    }
    const platform::ProgramRun listing =
        platform::runAndCaptureAll({fcList.string(), std::string(":lang=") + need.fontLanguage, "family"});
    if (listing.exitCode != 0) {
        report.warn("fonts", language + ", and fc-list failed: " + listing.output.substr(0, listing.output.find('\n')),
                    advice);
        return;
    }
    const std::string family = firstFamily(listing.output);
    if (family.empty()) {
        report.warn("fonts", language + ", and no font covers it: its texts show as empty boxes", advice);
        return;
    }
    report.ok("fonts", language + ": covered by " + family + " and others fontconfig lists");
}

} // namespace kora::veltra::doctor
