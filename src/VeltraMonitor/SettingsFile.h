#pragma once
// The monitor's settings file "KoraVeltraConfig" in the working folder: three switches,
// one "key=true|false" line each, kept between runs.
#include <filesystem>

namespace kora::monitor {

std::filesystem::path settingsFile();

// Reads the switches into the monitor state. A missing or empty file is written with the
// current values; a key found with neither value keeps its current value (its default at
// start) and the file is written again with all three.
void readSettings();
// The three lines of the current values replace the file (failures leave the values in
// memory only).
void writeSettings();

} // namespace kora::monitor
