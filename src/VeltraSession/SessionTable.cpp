// Opening, finding and releasing page sessions.
#include "VeltraSession/SessionTable.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "SessionHandshake.h"
#include "VeltraSession/VeltraValue.h"
#include "VeltraUtil/Log.h"
#include "VeltraUtil/ResultCodes.h"
#include "VeltraUtil/Tool.h"
#include "platform/Files.h"

namespace kora::session {

namespace {

constexpr std::string_view kIdAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::size_t kIdRandomCharacters = 8;
constexpr std::string_view kIdSuffix = "_SID";
constexpr int kIdAttempts = 16;

// The sizes must match first, because strncasecmp compares only a.size() bytes; without that check
// "ab" would equal "abc". Letter case is ignored, so a PathID given in lower case still matches
// the table's upper-case one.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The result code travels as decimal text, so 42 becomes "42".
OpenFailure codeFailure(int code) {
    return OpenFailure{std::to_string(code)};
}

} // namespace

// The one table is a function-local static, built on the first call.
SessionTable& sessionTable() {
    static SessionTable table;
    return table;
}

// Each slot has its own folder, so one adapter open in two sessions gets two files: slot 3 with
// KoraLxEIDATLADPT gives copyFolder_/Tempfile/Session_3/KoraLxEIDATLADPT.so.
std::filesystem::path SessionTable::sessionCopyPath(int index, const std::string& adapterName) const {
    return copyFolder_ / "Tempfile" / ("Session_" + std::to_string(index)) / (adapterName + ".so");
}

std::filesystem::path SessionTable::installedAdapterPath(const std::string& folder, const std::string& name) const {
    return programFolder_ / folder / (name + ".so");
}

// Must run before any session is opened. It resets every slot and stamp, sets the two base folders
// the path helpers build on, and rebuilds the Tempfile tree that loadAdapter copies into.
void SessionTable::prepare(const std::filesystem::path& copyFolder, const std::filesystem::path& programFolder) {
    setLog("VeltraSession");
    for (int i = 0; i < kSessionSlots; ++i) slots_[static_cast<std::size_t>(i)] = SessionSlot{};
    stamps_ = makeFreeStamps();
    copyFolder_ = copyFolder;
    programFolder_ = programFolder;
    if (!platform::makePrivateFolder(copyFolder_)) logWarning("Create copy folder: ", "Fail");
    valueStore().prepare();

    // Written (and synced) only when it does not say this version yet.
    const auto versionFile = copyFolder_ / kMainVersionFileName;
    const std::string versionText = std::string("Veltra version=") + kServiceVersion;
    if (platform::readWholeFile(versionFile) != versionText &&
        !platform::writeFileAtomically(versionFile, versionText, 0644))
        logWarning("Write Veltra version: ", "Fail");

    // A crash or a kill leaves session copies behind; each start begins with an empty tree.
    const auto tempTree = copyFolder_ / "Tempfile";
    platform::removeTree(tempTree);
    bool created = platform::makePrivateFolder(tempTree);
    for (int i = 0; i < kSessionSlots; ++i)
        created = platform::makePrivateFolder(tempTree / ("Session_" + std::to_string(i))) && created;
    if (!created) logWarning("Create session folders: ", "Fail");
}

// An empty id never matches, so the empty id of a reset slot never counts as found.
std::optional<int> SessionTable::find(std::string_view id) const {
    if (id.empty()) return std::nullopt;
    for (int i = 0; i < kSessionSlots; ++i)
        if (slot(i).id == id) return i;
    return std::nullopt;
}

// Accepts exactly eight characters from kIdAlphabet followed by "_SID", such as 7Q2KX90A_SID;
// lower-case letters or any other length are refused.
bool hasSessionIdForm(std::string_view text) noexcept {
    if (text.size() != kIdRandomCharacters + kIdSuffix.size() || !text.ends_with(kIdSuffix)) return false;
    return std::all_of(text.begin(), text.begin() + kIdRandomCharacters,
                       [](char c) { return kIdAlphabet.find(c) != std::string_view::npos; });
}

// Tries up to kIdAttempts times while the new id is already held by a slot. An empty id from
// makeInstanceId stops the attempts at once. Either way out logs an error and gives none.
std::optional<std::string> SessionTable::newSessionId() const {
    logNormal("Generate new session id", "");
    // 36^8 ids against at most 32 held ones: a run of collisions means a broken source.
    for (int attempt = 0; attempt < kIdAttempts; ++attempt) {
        std::string id = makeInstanceId();
        if (id.empty()) break;
        const auto holder = find(id);
        if (!holder) return id;
        logNormal("Session id collision index: ", *holder);
    }
    logError("Session id random: ", "Fail");
    return std::nullopt;
}

// Returns the held slot with the smallest stamp, which is the one opened first, because open gives
// each session nextStamp_ and then raises it. Stamps {5, free, 3} give index 2. On equal stamps
// the lower index is kept, because the test is strict.
std::optional<int> SessionTable::oldest() const {
    std::optional<int> found;
    for (int i = 0; i < kSessionSlots; ++i) {
        const auto stamp = stamps_[static_cast<std::size_t>(i)];
        if (stamp == kFreeStamp) continue;
        if (!found || stamp < stamps_[static_cast<std::size_t>(*found)]) found = i;
    }
    return found;
}

// A slot counts as free only when its contents are free and it holds no stamp. When none is free,
// the oldest session is released and its slot reused. None is returned only when no slot holds a
// stamp.
std::optional<int> SessionTable::takeSlot() {
    for (int i = 0; i < kSessionSlots; ++i)
        if (slot(i).isFree() && stamps_[static_cast<std::size_t>(i)] == kFreeStamp) return i;
    logWarning("Veltra slot is full, release the oldest one", "");
    const auto victim = oldest();
    if (!victim) {
        logWarning("Get the oldest SessionIndex fail", "");
        return std::nullopt;
    }
    logNormal("Release session index: ", *victim);
    release(*victim);
    return victim;
}

// The adapter is settled before any slot is taken, so a refused request never evicts a session.
// With a PathID, a row whose PathID matches (case ignored) supplies the folder and name. Without
// one, both the requested folder and name must match a row, and the row's own spelling is used
// from then on.
std::variant<SessionTable::AdapterChoice, OpenFailure> SessionTable::chooseAdapter(const OpenRequest& request) const {
    AdapterChoice adapter{request.adapterFolder, request.adapterName};
    if (!request.pathId.empty()) {
        logNormal("Path id mode: ", "Active");
        for (const auto& row : pathTable()) {
            if (equalsIgnoringCase(request.pathId, row.pathId)) {
                adapter = {row.folder, row.name};
                break;
            }
        }
    } else {
        logNormal("Path id check location mode: ", "Active");
        bool matched = false;
        for (const auto& row : pathTable()) {
            matched = equalsIgnoringCase(adapter.folder, row.folder) && equalsIgnoringCase(adapter.name, row.name);
            logWarning("Path table compare: ", matched ? "Success" : "Fail");
            logWarning("Lib: ", row.folder);
            logWarning("Component: ", row.name);
            if (matched) {
                adapter = {row.folder, row.name};
                break;
            }
        }
        if (!matched) {
            logNormal("Out of path table connection: ", "Reject");
            KV_LOG_RESET_LINE();
            return codeFailure(result::kAdapterNotInPathTable);
        }
    }
    // Whichever branch ran, an empty folder or name is refused with the same code.
    if (adapter.folder.empty() || adapter.name.empty()) {
        logNormal("No path information connection: ", "Reject");
        KV_LOG_RESET_LINE();
        return codeFailure(result::kAdapterNotInPathTable);
    }
    return adapter;
}

// The adapter is first copied into the slot's own folder and loaded from there. If the copy or its
// load fails, the copy is removed and the installed file is loaded instead. loadedFile records
// which file was loaded; release relies on it to decide what to delete. After a failure, the
// caller's guard releases the slot.
std::optional<OpenFailure> SessionTable::loadAdapter(int index, const AdapterChoice& adapter) {
    auto& session = slot(index);
    const auto installed = installedAdapterPath(adapter.folder, adapter.name);
    const auto copy = sessionCopyPath(index, adapter.name);
    logNormal("Original adapter: ", installed.c_str());
    logNormal("Copy adapter: ", copy.c_str());
    std::error_code copyError;
    // copy_options::none fails when the target already exists. The empty Tempfile tree that
    // prepare makes and the deletion of the copy in release keep that path clear between sessions.
    const bool copied = std::filesystem::copy_file(installed, copy, std::filesystem::copy_options::none, copyError);
    if (copied) {
        logNormal("Copy adapter state: ", "Success");
        if (session.module.load(copy)) {
            logNormal("Copied adapter: ", "Active");
            session.loadedFile = copy;
            return std::nullopt;
        }
        logWarning("Copied adapter: ", "Inactive");
        std::error_code ignored;
        std::filesystem::remove(copy, ignored);
    } else {
        logWarning("Copy adapter state: ", "Fail");
    }
    if (session.module.load(installed)) {
        logNormal("Origin adapter: ", "Active");
        session.loadedFile = installed;
        return std::nullopt;
    }
    logWarning("Origin adapter: ", "Inactive");
    // The presence probes run only when logging is on, because their results go only to the log.
    if (isLogEnabled()) {
        const bool installedThere = platform::probeFile(installed) == platform::FilePresence::present;
        const bool copyThere = platform::probeFile(copy) == platform::FilePresence::present;
        if (installedThere) logNormal("Origin adpater: ", "Exist");
        else logError("Origin adpater: ", "Not Exist");
        if (copyThere) logNormal("Copied adpater: ", "Exist");
        else logError("Copied adpater: ", "Not Exist");
    }
    logError("Adapter load error reason: ", session.module.lastError().c_str());
    logNormal("Release session index: ", index);
    KV_LOG_RESET_LINE();
    return codeFailure(result::kAdapterNotLoadable);
}

// Binds the entry points and needs at least one of them, then needs an unlock answer equal to "0".
// Any other answer becomes the failure's code, and a missing answer gives a failure without one.
std::optional<OpenFailure> SessionTable::shakeHands(int index, const std::string& origin) {
    auto& session = slot(index);
    session.module.bindEntries();
    if (isLogEnabled()) {
        logNormal("Json string callMethod: ", session.module.stringEntry() ? "Active" : "Inactive");
        logNormal("Json map callMethod: ", session.module.mapEntry() ? "Active" : "Inactive");
    }
    if (!session.module.stringEntry() && !session.module.mapEntry()) {
        logWarning("All callMethod load fail", "");
        KV_LOG_RESET_LINE();
        return codeFailure(result::kNoAdapterEntryPoint);
    }
    logNormal(session.module.mapEntry() ? "Json map init: " : "Json string init: ", "Active");

    const auto unlockAnswer = callHandshake(session.module, Handshake::unlock, origin.c_str());
    if (!unlockAnswer || !equalsIgnoringCase(*unlockAnswer, "0")) {
        logWarning("Unlock result: ", unlockAnswer ? unlockAnswer->c_str() : "");
        KV_LOG_RESET_LINE();
        return OpenFailure{unlockAnswer};
    }
    logNormal("Unlock: ", "Success");

    // The version text is cut to 63 characters; an empty or missing answer fails without a code.
    auto version = callHandshake(session.module, Handshake::version, nullptr).value_or("");
    if (version.size() > 63) version.resize(63);
    if (version.empty()) {
        logWarning("Init adapter: ", "Fail");
        KV_LOG_RESET_LINE();
        return OpenFailure{};
    }
    session.adapterVersion = version;
    // A version that converts to a number from 61000 to 61999 ends the opening with that number as
    // the failure code. Any other number, or text that does not convert, counts as success:
    // "60123" passes, and "61005" fails with code 61005.
    const int number = textToInt(version.c_str(), false);
    if (lastConversionFailed() || number < 61000 || number > 61999) {
        logNormal("Extract component version: ", "Success");
        return std::nullopt;
    }
    logWarning("Parse component version error: ", number);
    KV_LOG_RESET_LINE();
    return codeFailure(number);
}

// The steps run in this order: choose the adapter, take and stamp a slot, fill in the session's
// fields, load the adapter, then shake hands. On success the slot index is the result.
OpenResult SessionTable::open(const OpenRequest& request) {
    auto choice = chooseAdapter(request);
    if (auto* failure = std::get_if<OpenFailure>(&choice)) return std::move(*failure);
    const auto& adapter = std::get<AdapterChoice>(choice);

    const auto chosen = takeSlot();
    if (!chosen) return OpenFailure{};
    const int index = *chosen;
    auto& session = slot(index);
    // The stamp marks the slot as held and orders it for oldest(); nextStamp_ only ever grows.
    stamps_[static_cast<std::size_t>(index)] = nextStamp_++;
    logNormal("Session index: ", index);
    session.id = request.sessionId;
    session.origin = request.origin;
    session.adapterName = adapter.name;
    session.created = static_cast<std::int64_t>(std::time(nullptr));
    // Only the low 32 bits of the creation time reach the log.
    logNormal("Init time: ", static_cast<int>(static_cast<std::uint32_t>(session.created)));

    // Every way out but a finished opening gives the slot back.
    struct ReleaseUnlessOpened {
        SessionTable& table;
        int index;
        bool opened = false;
        ~ReleaseUnlessOpened() {
            if (!opened) table.release(index);
        }
    } guard{*this, index};

    if (auto failure = loadAdapter(index, adapter)) return std::move(*failure);
    if (auto failure = shakeHands(index, request.origin)) return std::move(*failure);
    guard.opened = true;
    return index;
}

// Can be called with any index. An index out of range is ignored, and a slot whose contents are
// already free only loses its stamp. Otherwise the release handshake goes out only through the map
// entry, the entries are cleared before the library is unloaded, the session's copy is deleted,
// and the slot is reset.
void SessionTable::release(int index) {
    if (index < 0 || index >= kSessionSlots) return;
    stamps_[static_cast<std::size_t>(index)] = kFreeStamp;
    auto& session = slot(index);
    if (session.isFree()) return;
    session.browserMode = 0;
    logNormal("Release Session id: ", session.id.c_str());
    logNormal("Release AdapterName: ", session.adapterName.c_str());
    logNormal("Release Adapter Version: ", session.adapterVersion.c_str());
    logNormal("Release Installer Version: ", session.installerVersion.c_str());

    if (session.module.mapEntry() != nullptr) callHandshake(session.module, Handshake::release, nullptr);
    session.module.clearEntries();
    session.created = 0;

    bool unloaded = true;
    if (!session.module.loaded()) {
        logWarning("FreeLibrary: ", "NULL");
    } else if (!session.module.unload()) {
        unloaded = false;
        logWarning("Free library error code: ", session.module.lastError().c_str());
    }
    if (isLogEnabled()) {
        if (unloaded) logNormal("Release adapter state: ", "Success");
        else logWarning("Release adapter state: ", "Fail");
    }

    // Only the session's own copy goes; an installed adapter stays where it is.
    if (!session.loadedFile.empty() && session.loadedFile == sessionCopyPath(index, session.adapterName)) {
        std::error_code ignored;
        // loadedFile is compared with the path rebuilt from index and adapterName, so an installed
        // adapter that was loaded as a fallback never matches.
        const bool deleted = std::filesystem::remove(session.loadedFile, ignored);
        if (isLogEnabled()) {
            if (deleted) logNormal("Delete adapter state: ", "Success");
            else logWarning("Delete adapter state: ", "Fail");
        }
    }
    // Resetting the slot clears its id, so find() no longer returns this index for the old
    // session.
    session = SessionSlot{};
}

} // namespace kora::session
