// Where the user's browsers keep the certificates they trust: Chromium's and Chrome's
// shared database, the snap's and flatpak's own, and every Firefox profile of the Debian
// package, the snap and the flatpak. The install fills them and the self-check proves them.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <system_error>

#include "Veltra/LocalCertificate.h"
#include "platform/Files.h"
#include "platform/Folders.h"

namespace kora::veltra {
namespace {

namespace fs = std::filesystem;

bool isFolder(const fs::path& folder) {
    std::error_code error;
    return fs::is_directory(folder, error);
}

} // namespace

fs::path nssDatabaseFolder() {
    if (const char* overridden = std::getenv("KORAVELTRA_NSSDB_DIR");
        overridden != nullptr && *overridden != '\0')
        return overridden;
    return fs::path(platform::homeDir()) / ".pki" / "nssdb";
}

bool hasNssDatabase(const fs::path& folder) {
    return platform::probeFile(folder / "cert9.db") == platform::FilePresence::present;
}

BrowserPlaces browserPlaces() {
    BrowserPlaces places;
    const fs::path home = platform::homeDir();
    places.databases.push_back({nssDatabaseFolder(), "Chromium and Chrome", "chromium", true});
    // Sandboxed Chromium and Chrome keep their own database inside their folder.
    const struct {
        fs::path app;
        const char* reader;
        const char* label;
    } sandboxed[] = {
        {home / "snap" / "chromium", "Chromium (snap)", "chromium snap"},
        {home / ".var" / "app" / "org.chromium.Chromium", "Chromium (flatpak)", "chromium flatpak"},
        {home / ".var" / "app" / "com.google.Chrome", "Chrome (flatpak)", "chrome flatpak"},
    };
    for (const auto& [app, reader, label] : sandboxed) {
        if (!isFolder(app)) continue;
        const fs::path database = app / (app.parent_path().filename() == "snap" ? "current" : "") / ".pki" / "nssdb";
        const fs::path folder = database.lexically_normal();
        (hasNssDatabase(folder) ? places.databases : places.notStarted).push_back({folder, reader, label, false});
    }
    const struct {
        fs::path root;
        const char* reader;
        const char* label;
    } firefoxRoots[] = {
        {home / ".mozilla" / "firefox", "Firefox", "firefox "},
        {home / "snap" / "firefox" / "common" / ".mozilla" / "firefox", "Firefox (snap)", "firefox snap "},
        {home / ".var" / "app" / "org.mozilla.firefox" / ".mozilla" / "firefox", "Firefox (flatpak)",
         "firefox flatpak "},
    };
    for (const auto& [root, reader, label] : firefoxRoots) {
        std::vector<fs::path> profiles;
        std::error_code error;
        for (fs::directory_iterator entry(root, error), end; !error && entry != end; entry.increment(error)) {
            // Profile folders are named "<random>.<name>"; "Crash Reports" and the like are not.
            const std::string name = entry->path().filename().string();
            if (entry->is_directory() && name.find('.') != std::string::npos && name.front() != '.')
                profiles.push_back(entry->path());
        }
        std::sort(profiles.begin(), profiles.end());
        for (const auto& profile : profiles)
            (hasNssDatabase(profile) ? places.databases : places.notStarted)
                .push_back({profile, reader, label + profile.filename().string(), false});
    }
    return places;
}

} // namespace kora::veltra
