#pragma once
// The session table: up to 32 page sessions, each bound to its own loaded copy of an
// adapter library. A new session copies the adapter into Tempfile/Session_<slot>/, loads
// the copy, binds its entry points, unlocks it for the caller's origin and asks its
// version. When every slot is taken the oldest session is released to make room.
// Process-wide and unguarded: the service processes one request at a time.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "VeltraSession/AdapterModule.h"

struct JsonMap;

namespace kora::session {

constexpr int kSessionSlots = 32;
constexpr std::uint64_t kFreeStamp = ~std::uint64_t{0};
inline constexpr const char* kServiceVersion = "1.0.23.0510";
inline constexpr const char* kMainVersionFileName = "KoraVeltraMainVersion";

struct SessionSlot {
    std::string id;                 // empty = free slot
    std::string origin;             // the page origin that opened the session; only it may use the session
    std::string adapterName;
    std::string adapterVersion;
    std::string installerVersion;
    std::filesystem::path loadedFile;
    AdapterModule module;
    int browserMode = 0;
    std::int64_t created = 0;       // seconds since 1970-01-01 UTC

    bool isFree() const noexcept { return id.empty(); }
};

// How opening a session ended when it did not give a slot: a result code for the page,
// or (for the two failures that carry none) the answer left as it stands.
struct OpenFailure {
    std::optional<std::string> result; // the text for "result", or none
};
using OpenResult = std::variant<int, OpenFailure>; // slot index, or the failure

struct OpenRequest {
    std::string sessionId;
    std::string pathId;
    std::string adapterFolder; // cleaned
    std::string adapterName;   // cleaned
    std::string origin;
};

class SessionTable {
public:
    // Marks every slot free, keeps the two folders, creates the working folder, writes
    // the main version file and rebuilds the Tempfile tree with its 32 empty folders.
    void prepare(const std::filesystem::path& copyFolder, const std::filesystem::path& programFolder);

    // The open slot whose id is exactly the text.
    std::optional<int> find(std::string_view id) const;
    // 8 random characters of [0-9A-Z] and "_SID", held by no slot; none when the
    // system's random source fails.
    std::optional<std::string> newSessionId() const;
    // Opens a session for the origin under the request's id. Whatever was taken is
    // released again unless the session opens.
    OpenResult open(const OpenRequest& request);
    // The open slot with the smallest order stamp.
    std::optional<int> oldest() const;
    // Tells the adapter, unloads it and deletes the session copy; the slot becomes free
    // and leaves the age order. Releasing a free slot does nothing.
    void release(int index);

    SessionSlot& slot(int index) { return slots_.at(static_cast<std::size_t>(index)); }
    const SessionSlot& slot(int index) const { return slots_.at(static_cast<std::size_t>(index)); }
    const std::filesystem::path& copyFolder() const noexcept { return copyFolder_; }
    std::filesystem::path sessionCopyPath(int index, const std::string& adapterName) const;
    std::filesystem::path installedAdapterPath(const std::string& folder, const std::string& name) const;

private:
    struct AdapterChoice {
        std::string folder;
        std::string name;
    };
    std::variant<AdapterChoice, OpenFailure> chooseAdapter(const OpenRequest& request) const;
    std::optional<int> takeSlot();
    // Copies the adapter into the slot's folder and loads the copy, else the installed file.
    std::optional<OpenFailure> loadAdapter(int index, const AdapterChoice& adapter);
    // Binds the entry points, unlocks the adapter for the origin and reads its version.
    std::optional<OpenFailure> shakeHands(int index, const std::string& origin);

    std::array<SessionSlot, kSessionSlots> slots_{};
    std::array<std::uint64_t, kSessionSlots> stamps_ = makeFreeStamps();
    std::uint64_t nextStamp_ = 0;
    std::filesystem::path copyFolder_;
    std::filesystem::path programFolder_;

    static std::array<std::uint64_t, kSessionSlots> makeFreeStamps() {
        std::array<std::uint64_t, kSessionSlots> stamps{};
        stamps.fill(kFreeStamp);
        return stamps;
    }
};

// The service's one table.
SessionTable& sessionTable();

// True for a text of the form a session id has: 8 characters of [0-9A-Z], then "_SID".
bool hasSessionIdForm(std::string_view text) noexcept;

// Removes the characters " $ & * / : ; < > ? \ | ; a result of exactly ".." becomes empty.
std::string cleanAdapterName(std::string_view name);

// The path table: which adapter (folder under the program folder, and name) a page's
// PathID chooses.
struct PathRow {
    const char* pathId;
    const char* folder;
    const char* name;
};
std::span<const PathRow> pathTable();

} // namespace kora::session
