#pragma once
// Allowed-domain lists of the adapter and the component: built into the programs, and
// replaceable by the machine's administrator with a one-line file in the system config
// folder (<sysconf>/koraveltra/<fileName>). A file that root does not own, or that
// others than root may write, is ignored with a warning: a page could otherwise widen
// the list through any user account.
#include <string>

namespace kora {

inline constexpr const char* kComponentDomainsFile = "component-allowed-domains";
inline constexpr const char* kAdapterDomainsFile = "adapter-allowed-domains";

// The list from the file when it is present and trusted, else the built-in default.
std::string readDomainListSetting(const char* fileName, const char* builtInDefault);

// The file the setting is read from.
std::string domainListSettingPath(const char* fileName);

} // namespace kora
