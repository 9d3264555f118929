#pragma once
// `KoraVeltra --doctor`: looks at everything the service needs (pcscd and its readers,
// the PKCS#11 drivers and their tokens, the desktop for the PIN dialogs and the fonts of
// their language, the ports, the local authority and its trust in the browsers, the
// allowed-domain files, the monitor, the private files and folders) and prints one line per finding:
//   <ok|warn|fail>  <name>  <what was found>[  -> <what to do>]
// Nothing is changed on the way. The exit code is 0 unless a finding is "fail".
#include <cstdio>
#include <filesystem>

namespace kora::veltra {

int runDoctor(const std::filesystem::path& workingFolder, std::FILE* out);

// `KoraVeltra --doctor --lna-policy <origin>`: prints to `out` the Chromium/Chrome managed
// policy (JSON) that lets pages of that origin reach the loop-back service without the
// Local Network Access prompt, and to `err` where the file goes and the entry of Firefox's
// enterprise policy that does the same for the origin's host. 0, or 2 with a message on
// `err` for anything but an http(s) origin (scheme, host, optional port).
int printLnaPolicy(const char* origin, std::FILE* out, std::FILE* err);

} // namespace kora::veltra
