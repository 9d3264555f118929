#pragma once
// The class registry: a text file that maps CLSIDs to the in-process server libraries
// that implement them (what HKEY_CLASSES_ROOT\CLSID holds on Windows). The component
// writes its line from DllRegisterServer when it is installed and removes it from
// DllUnregisterServer; CoCreateInstance reads it.
//
// Location: $KORAVELTRA_COM_REGISTRY when it holds an absolute path (tests), else
// "com-classes.reg" in the program folder (the folder of the running executable, where the programs and the
// component are installed).
//
// Format: UTF-8 text, one class per line, fields separated by one TAB:
//
//   {CLSID} TAB Library TAB ProgID TAB VersionIndependentProgID TAB ThreadingModel TAB TypeLib TAB
//   TypeLibVersion
//
//   {53A181BF-5DE4-4660-AD4E-B98C95FD5C60}	KoraLxGPKICryptATL.so	KoraLxGPKICryptATL.KoraLxGPKICrypt.1
//   KoraLxGPKICryptATL.KoraLxGPKICrypt	Apartment	{D110D3D8-40B2-47DD-BA0D-97733DB9C628}	1.0
//
// Library is an absolute path, or a path relative to the registry file's folder (so an
// installation can move as a whole). Fields after the library may be empty; missing
// trailing fields read as empty and extra fields are ignored (room for later fields).
// Lines starting with '#' and blank lines are comments. A line whose CLSID cannot be
// parsed, or without a library, is skipped. The last line of a CLSID wins when it
// appears twice (registerComClass never writes it twice).
//
// The file holds no secret and is written 0644, atomically (a reader sees the old file or
// the new one). Registration is an install-time step; concurrent registrations in
// several processes are serialised with flock on the registry's folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "com/Guid.h"
#include "com/Types.h"

namespace kora::com {

// The environment variable that overrides the registry file's path.
inline constexpr const char* kComRegistryEnvironment = "KORAVELTRA_COM_REGISTRY";
inline constexpr const char* kComRegistryFileName = "com-classes.reg";

struct ComClassEntry {
    CLSID clsid = CLSID_NULL;
    std::string library;                  // the .so; absolute or relative to the registry folder
    std::string progId;                   // "KoraLxGPKICryptATL.KoraLxGPKICrypt.1"
    std::string versionIndependentProgId; // "KoraLxGPKICryptATL.KoraLxGPKICrypt"
    std::string threadingModel;           // "Apartment", "Free", "Both" or empty
    std::optional<GUID> typeLib;          // the type library id, when the class has one
    std::string typeLibVersion;           // "1.0"

    friend bool operator==(const ComClassEntry&, const ComClassEntry&) = default;
};

// $KORAVELTRA_COM_REGISTRY when absolute, else programFolder()/com-classes.reg.
std::filesystem::path comRegistryPath();

// The entries of a registry text, in file order (invalid lines skipped, see above).
std::vector<ComClassEntry> parseComRegistry(std::string_view text);
// One line of the format, without the line feed.
std::string formatComRegistryLine(const ComClassEntry& entry);

// The entry's library as an absolute, normalised path to load: as written when absolute,
// else relative to the folder of `registryPath`. Never a bare file name, so dlopen never
// searches the system's library folders for a registered class.
std::filesystem::path resolveLibraryPath(const ComClassEntry& entry,
                                         const std::filesystem::path& registryPath);

// Adds the class, or replaces the line that has its CLSID (other lines, comments
// included, are kept in order). S_OK; E_INVALIDARG when the CLSID is null, the library is
// empty, or a field holds a TAB, CR or LF; REGDB_E_READREGDB when the existing file
// cannot be read; REGDB_E_WRITEREGDB when the file cannot be written.
[[nodiscard]] HRESULT registerComClass(const ComClassEntry& entry);
[[nodiscard]] HRESULT registerComClass(const ComClassEntry& entry, const std::filesystem::path& registryPath);

// Removes the class's line(s). S_OK when removed; S_FALSE when the class was not
// registered (the file, when there is one, is left untouched); REGDB_E_READREGDB,
// REGDB_E_WRITEREGDB as above.
[[nodiscard]] HRESULT unregisterComClass(const CLSID& clsid);
[[nodiscard]] HRESULT unregisterComClass(const CLSID& clsid, const std::filesystem::path& registryPath);

// The class's entry; nothing when the class is not registered or the file is missing or
// unreadable.
std::optional<ComClassEntry> lookupComClass(const CLSID& clsid);
std::optional<ComClassEntry> lookupComClass(const CLSID& clsid, const std::filesystem::path& registryPath);

// The CLSID whose ProgID or version-independent ProgID equals the text (ASCII case
// ignored); nothing when none does.
std::optional<CLSID> lookupProgId(std::string_view progId);
std::optional<CLSID> lookupProgId(std::string_view progId, const std::filesystem::path& registryPath);

} // namespace kora::com
