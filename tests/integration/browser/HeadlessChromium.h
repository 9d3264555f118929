#pragma once
// Headless Chromium as a user's browser: its home folder decides the NSS database it
// trusts (<home>/.pki/nssdb), and --dump-dom prints the page after its scripts ran.
#include <filesystem>
#include <optional>
#include <string>

#include "ToolRun.h"

namespace kora::test {

// The Chromium program found on PATH, or empty when none is installed.
std::filesystem::path chromiumProgram();

// Loads the page in a fresh profile under the home folder, with HOME set to it; the
// output holds the serialised DOM (and whatever Chromium says on standard error).
ToolResult dumpDom(const std::filesystem::path& chromium, const std::filesystem::path& home,
                   const std::string& url);

// The text of the element with the id in a serialised DOM, or nothing when it is absent.
std::optional<std::string> elementText(const std::string& dom, const std::string& id);

} // namespace kora::test
