#pragma once
// Which PKCS#11 driver files the token layer tries, in order. Process-wide: the driver
// folder and the chosen driver name belong to the card layer, not to one object.
#include <string>
#include <vector>

namespace kora::p11 {

// The driver names tried when no driver is chosen, in order; each keeps its maker's
// stem with the ".so" suffix, and the usual Linux driver comes last.
const std::vector<std::string>& defaultDriverNames();

// The folder tried first for every driver name, with a trailing '/'
// (platform::pkcs11Dir(), overridable by KORAVELTRA_PKCS11_DIR).
std::string driverDir();
void setDriverDir(const std::string& folder);

// The chosen driver file name; empty means the default list.
std::string driverName();
void setDriverName(const std::string& name);

// The candidate paths: folder + name then the bare name (found through the library
// search), for the chosen driver or for every default name.
std::vector<std::string> driverList();

// The reader slot index used by card sessions opened from now on (negative means 0).
void setReaderSlotIndex(int index);
int readerSlotIndex();

// Back to the default folder, no chosen driver, slot index 0.
void resetDriverSettings();

} // namespace kora::p11

// Checks that a file is a PKCS#11 driver: it loads (folder + name first, then the bare
// name) and exports C_GetFunctionList, C_CreateObject and C_SignUpdate. 0, 9006 for a
// library without them, 9110 when no candidate loads. The library is unloaded again.
int LxXP11_CheckLibrary(const char* fileName);
