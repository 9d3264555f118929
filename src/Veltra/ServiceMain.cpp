// KoraVeltra: the local signing service.
//   KoraVeltra [attempt]    serve (an attempt other than 0 marks a start after a crash)
//   KoraVeltra --install-cert
//                           keep the local TLS credentials when sound (else make new
//                           ones) and trust their authority in the user's browsers
//   KoraVeltra --uninstall-cert
//                           take the local authority out of the browsers' databases
//   KoraVeltra --doctor     check what the service needs and say what to fix
//   KoraVeltra --doctor --lna-policy <origin>
//                           print the Chromium/Chrome policy (and Firefox's entry) that lets
//                           that origin's pages reach the service without the Local Network
//                           Access prompt
#include <cstdio>
#include <cstring>
#include <exception>

#include "ServiceStartup.h"
#include "Veltra/CrashDumpWriter.h"
#include "Veltra/Doctor.h"
#include "Veltra/LocalCertificate.h"
#include "VeltraSession/SessionTable.h"
#include "VeltraUtil/Tool.h"
#include "platform/Folders.h"

int main(int argc, char** argv) {
    try {
        // Before anything else: a crash from here on leaves a dump.
        kora::crash::registerCrashDumpWriter(
            {kora::platform::dumpDir(), "KoraVeltra", 3, kora::session::kServiceVersion});
        if (argc > 1 && std::strcmp(argv[1], "--install-cert") == 0)
            return kora::veltra::installCertificate(getCopyPath("KoraVeltra"), stdout);
        if (argc > 1 && std::strcmp(argv[1], "--uninstall-cert") == 0)
            return kora::veltra::uninstallCertificate(getCopyPath("KoraVeltra"), stdout);
        if (argc > 2 && std::strcmp(argv[1], "--doctor") == 0 && std::strcmp(argv[2], "--lna-policy") == 0)
            return kora::veltra::printLnaPolicy(argc > 3 ? argv[3] : nullptr, stdout, stderr);
        if (argc > 1 && std::strcmp(argv[1], "--doctor") == 0)
            return kora::veltra::runDoctor(getCopyPath("KoraVeltra"), stdout);
        return kora::veltra::runService(argc > 1 ? argv[1] : "");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "KoraVeltra: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "KoraVeltra: unexpected failure\n");
    }
    return 0;
}
