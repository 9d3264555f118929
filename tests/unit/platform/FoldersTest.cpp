/*
 * Checks how the folder functions pick paths from environment variables, falling back in a fixed
 * order, and that the folders they create are private 0700 folders even under a umask of 0. Each
 * test works inside a TempFolder and sets variables through ScopedEnv objects declared in the
 * scope where a case runs; an empty value is how a case leaves a variable without effect. Parts
 * that need root, a password-database entry or the xdg-user-dir tool are skipped when these are
 * missing.
 */
#include "MissingTool.h"
#include "FileModes.h"
#include "platform/Folders.h"

#include <fstream>
#include <functional>

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TempFolder.h"

namespace kora::platform {
namespace {

using test::ScopedEnv;
using test::permissionsOf;
using test::TempFolder;
using test::UmaskScope;
namespace fs = std::filesystem;

TEST(Folders, dataRootPrefersOwnOverrideThenAbsoluteXdgDataHomeThenHome) {
    TempFolder temp;
    const std::string own = (temp / "own").string();
    const std::string xdg = (temp / "xdg").string();
    const std::string home = (temp / "home").string();
    struct Case {
        std::string dataDir, xdgDataHome, expected;
    };
    // The order of preference traced: own override wins over XDG_DATA_HOME, an absolute
    // XDG_DATA_HOME wins over HOME, and a relative one such as "relative/share" is ignored like an
    // empty one, leaving HOME + "/.local/share".
    const Case cases[] = {
        {own, xdg, own},
        {"", xdg, xdg},
        {"", "relative/share", home + "/.local/share"},
        {"", "", home + "/.local/share"},
    };
    // HOME is set once, outside the loop, because every fallback case expects the same home.
    ScopedEnv homeEnv("HOME", home);
    for (const Case& c : cases) {
        // Declared inside the loop, so each case sets both variables afresh.
        ScopedEnv dataDir("KORAVELTRA_DATA_DIR", c.dataDir);
        ScopedEnv xdgDataHome("XDG_DATA_HOME", c.xdgDataHome);
        EXPECT_EQ(dataRoot(), c.expected) << c.dataDir << " | " << c.xdgDataHome;
        // workingFolder is expected to be the chosen data root plus "KoraVeltra" in every case.
        EXPECT_EQ(workingFolder(), std::filesystem::path(c.expected) / "KoraVeltra");
    }
}

TEST(Folders, userTempDirIsTheRuntimeFolderElseTheUsersPrivateFolderNeverTheSharedTmp) {
    TempFolder temp;
    std::filesystem::create_directory(temp / "run");
    std::filesystem::create_directory(temp / "tmp");
    const std::string run = (temp / "run").string();
    // The expected fallback for an effective uid of 1000 is "/tmp/KoraVeltra-1000/", with the
    // trailing slash.
    const std::string own = "/tmp/KoraVeltra-" + std::to_string(geteuid()) + "/";
    ScopedEnv tmpDir("TMPDIR", (temp / "tmp").string()); // a shared folder as far as we know
    struct Case {
        std::string runtimeDir, expected;
    };
    // An existing runtime folder is used with exactly one trailing slash, whether or not it had
    // one; a missing, relative or empty XDG_RUNTIME_DIR falls back to the user's own folder in
    // /tmp.
    const Case cases[] = {
        {run, run + "/"}, {run + "/", run + "/"}, {(temp / "missing").string(), own}, {"relative/run", own},
        {"", own},
    };
    for (const Case& c : cases) {
        ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtimeDir);
        EXPECT_EQ(userTempDir(), c.expected) << c.runtimeDir;
    }
    // By the end of the loop the fallback folder exists and is private.
    EXPECT_EQ(permissionsOf(own), 0700);
}

TEST(Folders, runtimeDirIsCreatedPrivateWhateverTheUmask) {
    TempFolder temp;
    ScopedEnv runtime("XDG_RUNTIME_DIR", temp.path().string());
    // A umask of 0 would leave a folder open, so 0700 here shows runtimeDir sets the mode itself.
    UmaskScope open(0);
    EXPECT_EQ(runtimeDir(), temp / "KoraVeltra");
    EXPECT_EQ(permissionsOf(temp / "KoraVeltra"), 0700);
}

// The runtime folder and the private folder in /tmp it may lie in must be the user's
// own 0700 folders: one another user made first, a link or an open folder is a fault
// that names the folder, and nothing is used from it.
TEST(Folders, runtimeFolderThatIsNotTheUsersOwnPrivateFolderIsAFault) {
    TempFolder temp;
    ScopedEnv runtime("XDG_RUNTIME_DIR", temp.path().string());
    // Cleared so that privateLockDir, checked below, has no override and is expected empty when
    // the runtime folder is at fault.
    ScopedEnv noLockDir("KORAVELTRA_LOCK_DIR", "");
    const fs::path folder = temp / "KoraVeltra";
    fs::create_directory(temp / "elsewhere");
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* problem; // a piece of the fault's text
    };
    const Case cases[] = {
        {"open to others", [&] { fs::create_directory(folder), chmod(folder.c_str(), 0777); }, "is 0777, open to other users"},
        {"a link", [&] { fs::create_directory_symlink(temp / "elsewhere", folder); }, "is a link"},
        {"a file", [&] { std::ofstream(folder) << ""; }, "is not a folder"},
        {"another user's", [&] { fs::create_directory(folder), chmod(folder.c_str(), 0700), chown(folder.c_str(), 65534, 65534); },
         "is a folder of uid 65534, not yours"},
    };
    for (const Case& c : cases) {
        // Giving the folder to uid 65534 needs root, so that case is skipped for other users.
        if (std::string(c.what) == "another user's" && geteuid() != 0) continue; // needs root
        c.arrange();
        // Both the check that makes the folder and the one that only looks must report the same
        // folder and text.
        for (const bool make : {true, false}) {
            const auto fault = runtimeFolderFault(make);
            ASSERT_TRUE(fault) << c.what;
            EXPECT_EQ(fault->folder, folder) << c.what;
            // The fault text must read "the private folder <path> <problem>", e.g. "... is a
            // link".
            EXPECT_NE(fault->text().find("the private folder " + folder.string() + " " + c.problem),
                      std::string::npos)
                << fault->text();
        }
        EXPECT_TRUE(runtimeDir().empty()) << c.what;
        EXPECT_TRUE(privateLockDir().empty()) << c.what;
        // Removed so the next case arranges its fault on an empty path.
        fs::remove_all(folder);
    }
    // Missing: made by runtimeDir, no fault for a check that only looks.
    EXPECT_FALSE(runtimeFolderFault(false));
    EXPECT_FALSE(fs::exists(folder));
    // With no fault, runtimeDir makes the folder that the look-only check left missing.
    EXPECT_EQ(runtimeDir(), folder);
}
TEST(Folders, desktopDirComesFromOverrideThenUserDirsFile) {
    TempFolder temp;
    ScopedEnv home("HOME", temp.path().string());
    ScopedEnv config("XDG_CONFIG_HOME", (temp / "config").string());
    {
        ScopedEnv desktop("XDG_DESKTOP_DIR", (temp / "Override").string());
        EXPECT_EQ(desktopDir(), temp / "Override");
    }
    // An empty override falls through; with no user-dirs.dirs file the result is HOME/Desktop.
    ScopedEnv noDesktop("XDG_DESKTOP_DIR", "");
    EXPECT_EQ(desktopDir(), temp / "Desktop"); // nothing configured
    // The last check depends on /usr/bin/xdg-user-dir being executable, so it is skipped without
    // it.
    if (access("/usr/bin/xdg-user-dir", X_OK) != 0) KV_SKIP_MISSING_TOOL("xdg-user-dir is not installed");
    std::filesystem::create_directory(temp / "config");
    // "$HOME" in the file expands to the HOME set above, giving temp/Schreibtisch.
    std::ofstream(temp / "config" / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n";
    EXPECT_EQ(desktopDir(), temp / "Schreibtisch");
}

TEST(Folders, homeDirEndsInOneSlash) {
    // A HOME with or without a trailing slash gives exactly one slash.
    for (const std::string home : {"/home/someone", "/home/someone/"}) {
        ScopedEnv env("HOME", home);
        EXPECT_EQ(homeDir(), "/home/someone/");
    }
    // With HOME empty, the home comes from the password database; there is nothing to check
    // without an entry for this uid.
    if (getpwuid(geteuid()) == nullptr) GTEST_SKIP() << "no password-database entry for this user";
    ScopedEnv unset("HOME", "");
    const std::string fromPasswordDatabase = homeDir();
    ASSERT_FALSE(fromPasswordDatabase.empty());
    EXPECT_EQ(fromPasswordDatabase.back(), '/');
}

TEST(Folders, fixedFoldersFollowTheirOverride) {
    struct Case {
        const char* variable;
        // A pointer to the folder function under test, so one loop covers each override.
        std::filesystem::path (*folder)();
        const char* standard;
    };
    const Case cases[] = {
        {"KORAVELTRA_SYSCONF_DIR", sysconfDir, "/etc"},
        {"KORAVELTRA_PKCS11_DIR", pkcs11Dir, "/usr/lib/x86_64-linux-gnu/pkcs11/"},
    };
    for (const Case& c : cases) {
        {
            // The override path is returned as given, without a slash added.
            ScopedEnv set(c.variable, "/srv/override");
            EXPECT_EQ(c.folder(), "/srv/override") << c.variable;
        }
        ScopedEnv unset(c.variable, "");
        // Unset, each folder falls back to its fixed standard path.
        EXPECT_EQ(c.folder(), c.standard) << c.variable;
    }
}

TEST(Folders, dumpDirIsAPrivateFolderUnderTheUsersStateFolder) {
    TempFolder temp;
    // Umask 0 so the 0700 checks below show dumpDir sets the mode itself.
    UmaskScope open(0);
    ScopedEnv home("HOME", (temp / "home").string());
    ScopedEnv noOverride("KORAVELTRA_DUMP_DIR", "");
    {
        ScopedEnv state("XDG_STATE_HOME", (temp / "state").string());
        EXPECT_EQ(dumpDir(), temp / "state" / "KoraVeltra" / "dumps");
        EXPECT_EQ(permissionsOf(temp / "state" / "KoraVeltra" / "dumps"), 0700);
    }
    // A relative XDG_STATE_HOME is ignored and HOME/.local/state is used.
    ScopedEnv relativeState("XDG_STATE_HOME", "relative/state");
    EXPECT_EQ(dumpDir(), temp / "home" / ".local" / "state" / "KoraVeltra" / "dumps");
    EXPECT_EQ(permissionsOf(temp / "home" / ".local" / "state" / "KoraVeltra" / "dumps"), 0700);
    {
        ScopedEnv set("KORAVELTRA_DUMP_DIR", "/srv/override");
        EXPECT_EQ(dumpDir(), "/srv/override");
    }
    // A link planted in place of the folder is not followed.
    std::filesystem::create_directories(temp / "planted" / "KoraVeltra");
    // A link stands where dumpDir would make its folder; dumpDir must give an empty path instead
    // of following it.
    std::filesystem::create_directory_symlink(temp / "elsewhere", temp / "planted" / "KoraVeltra" / "dumps");
    // The link's target is made afterwards, so the link leads to a real folder.
    std::filesystem::create_directory(temp / "elsewhere");
    ScopedEnv planted("XDG_STATE_HOME", (temp / "planted").string());
    EXPECT_TRUE(dumpDir().empty());
}

TEST(Folders, programFolderHoldsThisTestProgram) {
    const std::filesystem::path folder = programFolder();
    EXPECT_TRUE(folder.is_absolute());
    // program_invocation_short_name is glibc's base name of this program, so the folder must hold
    // the running test binary.
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / program_invocation_short_name));
}

} // namespace
} // namespace kora::platform
