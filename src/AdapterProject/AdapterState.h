#pragma once
// The adapter-wide state of one loaded copy of the adapter. Nothing is per thread: the
// service enters one copy from one thread at a time.
#include <array>
#include <string>
#include <vector>

#include "KoraLxGPKICrypt/IKoraLxGPKICrypt.h"
#include "KoraLxGPKICrypt/InterfaceMembers.h"
#include "VeltraUtil/JsonMap.h"

namespace kora::adapter {

inline constexpr const char* kAdapterName = "KoraLxGPKICryptATLADPT";
inline constexpr const char* kAdapterVersion = "1,0,20,1217";
inline constexpr int kAdapterMapCapacity = 1024;
inline constexpr std::size_t kFunctionNameSize = 128;

// Result codes the adapter answers with.
inline constexpr int kNoSuchFunction = 61005;
inline constexpr int kComponentError = 61011;
inline constexpr int kComponentInitError = 61905;
inline constexpr int kNotUnlocked = 61908;

using AdapterHandler = void (*)(const JsonMap* request, const component::InterfaceMember* member);

struct AdapterMapEntry {
    std::array<char, kFunctionNameSize> name{};
    AdapterHandler handler = nullptr;
    const component::InterfaceMember* member = nullptr; // the component member, for bridge handlers
};

struct AdapterState {
    char* adapterResult = nullptr; // malloc'd; owned until the next call
    bool initialised = false;
    component::IKoraLxGPKICrypt* component = nullptr;
    std::vector<AdapterMapEntry> adapterMap;       // empty until start-up; sorted by name after
    std::vector<AdapterMapEntry> componentIndex;   // component functions in registration order
    bool componentUnlocked = false;
    bool comInitialised = false;

    AdapterState() = default;
    AdapterState(const AdapterState&) = delete;
    AdapterState& operator=(const AdapterState&) = delete;
    // The service unloads a copy after its release; the last answer goes with it.
    ~AdapterState();
};

AdapterState& adapterState();

// Replaces adapterResult with a copy of the text (or the decimal text of a code).
void setAdapterResult(const char* text);
void setAdapterResultCode(int code);
void freeAdapterResult();

bool initAdapter();
void dispatchAdapterFunction(const JsonMap* request, const char* functionName);
const AdapterMapEntry* BinarySearchVeltraAdapterMap(const std::vector<AdapterMapEntry>& table, const char* name,
                                                    int low, int high);

// System functions.
void Veltra_GetVersion(const JsonMap* request, const component::InterfaceMember* member);
void Veltra_Unlock(const JsonMap* request, const component::InterfaceMember* member);
void Veltra_Release(const JsonMap* request, const component::InterfaceMember* member);

// The bridge handler shared by all 62 component functions.
void callComponentMember(const JsonMap* request, const component::InterfaceMember* member);

// The list result of GPKI_EnumCerts as "text;text;...;".
std::string flattenVariantResult(const com::VARIANT& value);

// The adapter's reading of a text parameter: decoded value, UTF-8 to a COM string; a
// null string when the key is absent.
com::BSTR getJsonMapBSTR(const JsonMap* map, const char* key);

} // namespace kora::adapter
