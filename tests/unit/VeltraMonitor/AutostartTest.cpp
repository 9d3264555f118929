// The autostart entry that starts the monitor at log-in.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "Autostart.h"
#include "TempFolder.h"

namespace {

TEST(Autostart, theProgramPathIsQuotedAsDesktopEntriesWant) {
    // The path holds a space, a '$' and a '%', and each of these needs its own treatment in an
    // Exec line.
    const std::string entry = kora::monitor::autostartEntry("/opt/Kora Tools/$bin/100%/KoraVeltraMonitor");
    // The whole path is quoted for the space, '$' gets a backslash that is itself escaped in the
    // file's string value, and '%' is doubled so it is not read as a field code.
    EXPECT_NE(entry.find("\nExec=\"/opt/Kora Tools/\\\\$bin/100%%/KoraVeltraMonitor\"\n"), std::string::npos)
        << entry;
    EXPECT_TRUE(entry.starts_with("[Desktop Entry]\nType=Application\n"));
}

TEST(Autostart, installWritesTheEntryIntoTheUsersAutostartFolder) {
    kora::test::TempFolder config;
    kora::test::ScopedEnv home("XDG_CONFIG_HOME", config.path().string());
    // Zero means success, and the entry has to land under the XDG_CONFIG_HOME set above, not in
    // the real user's configuration.
    ASSERT_EQ(kora::monitor::installAutostart(), 0);
    std::ifstream in(config / "autostart" / "koraveltra-monitor.desktop");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("KoraVeltraMonitor\"\n"), std::string::npos) << text.str();
}

} // namespace
