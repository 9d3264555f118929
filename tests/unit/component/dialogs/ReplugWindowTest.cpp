// The re-plug window's side in the component, against a stand-in for the dialog program
// that cannot show its window in any language but English.
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "component/ComponentCodes.h"
#include "dialogs/Language.h"
#include "dialogs/Prompts.h"

using namespace kora;
using namespace std::chrono_literals;

namespace {

// Gives up at once unless asked for English (language 2); in English it reports ready
// and closes with 5070 once it reads the remove phase with seven seconds left, with 5001
// on anything else, so the test sees which phase reached the English window.
constexpr const char* kEnglishOnlyProgram = R"(#!/bin/sh
[ "$3" = 2 ] || exit 1
echo ready >&3
while read -r line; do
  [ "$line" = "show 1 7" ] && { echo "result 5070" >&3; exit 0; }
  echo "result 5001" >&3; exit 0
done
)";

int resultWithin(dialogs::ReplugWindow& window, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end)
        if (const int code = window.result(100ms); code >= 0) return code;
    return -1;
}

} // namespace

TEST(ReplugWindow, aWindowThatCannotBeShownIsOpenedOnceMoreInEnglishWithItsPhase) {
    test::TempFolder folder;
    const auto program = folder.path() / "dialog";
    std::ofstream(program) << kEnglishOnlyProgram;
    ::chmod(program.c_str(), 0700);
    test::ScopedEnv display("DISPLAY", ":0");
    dialogs::setDialogProgram(program);

    ASSERT_EQ(dialogs::selectLanguage("big5"), component::kOk);
    dialogs::ReplugWindow window;
    ASSERT_EQ(window.open(0x10000), component::kOk);
    window.show(1, 7);
    EXPECT_EQ(resultWithin(window, 10s), component::kCancelled); // the English window saw "show 1 7"
    EXPECT_EQ(dialogs::currentLanguage(), LanguageId::english);

    // Already in English, a window that cannot be shown is not tried again.
    std::ofstream(program, std::ios::trunc) << "#!/bin/sh\nexit 1\n";
    dialogs::ReplugWindow again;
    ASSERT_EQ(again.open(0x20000), component::kOk);
    EXPECT_EQ(resultWithin(again, 10s), component::kGeneralFailure);
}
