#include "ServiceStartup.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

#include "CredentialsApart.h"
#include "DebugModeWatcher.h"
#include "FinalFunction.h"
#include "Listeners.h"
#include "Veltra/PortList.h"
#include "ServedCredentials.h"
#include "ServiceState.h"
#include "StopSignals.h"
#include "Veltra/LocalCertificate.h"
#include "VeltraSession/SessionTable.h"
#include "VeltraUtil/Log.h"
#include "VeltraUtil/Message.h"
#include "VeltraUtil/Tool.h"
#include "kv/BuildSettings.h"
#include "platform/Folders.h"

namespace kora::veltra {

namespace {

bool isCrashStart(const char* commandLine) {
    if (commandLine == nullptr || *commandLine == '\0') return false;
    return std::string_view(commandLine, ::strnlen(commandLine, 64)) != "0";
}

// RSA for systems that are old or could not be identified, ECDSA P-384 otherwise.
ServerKeyKind serverKeyKindFor(unsigned osType) {
    constexpr unsigned kWindowsXp = 0x1;
    const unsigned versionBits = osType & ~(kOs32Bit | kOs64Bit);
    return versionBits == 0 || (versionBits & kWindowsXp) ? ServerKeyKind::rsa4096 : ServerKeyKind::ecdsaP384;
}

void mainWait() {
    while (!serviceState().stopRequested) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

} // namespace

int runService(const char* commandLine) {
    blockStopSignals();
    auto& state = serviceState();

    state.copyFolder = getCopyPath("KoraVeltra");
    if (state.copyFolder.empty()) {
        logError("Extract copy path: ", "Fail");
        return 0;
    }
    state.loggingActive = setLog("KoraVeltra");
    if (isLogEnabled())
        LxLog_Write(5, "%s", "*************************************Veltra*********************************");
    logNormal("Execute setting: ", "Kora");
    logNormal("Compile time: ", __DATE__ " " __TIME__);
    logNormal("Git time: ", KV_SOURCE_REVISION_TIME);

    if (isCrashStart(commandLine)) {
        kora::log::separatorLine();
        logWarning("Detected Veltra crash", "");
        kora::log::separatorLine();
    }
    const unsigned osType = getOSType();
    if (osType != 0) {
        const std::string environment = getOSName(osType) + ((osType & kOs64Bit) ? " 64 bit" : " 32 bit");
        logNormal("Environment: ", environment.c_str());
    }

    // The private folder holds the service's instruction socket and locks: one another
    // user made (or can reach into) is no place to run from.
    if (const auto fault = platform::runtimeFolderFault(true)) {
        const std::string text = fault->text();
        logError("Private folder: ", text.c_str());
        std::fprintf(stderr, "KoraVeltra: %s\n", text.c_str());
        return 1;
    }

    state.ownProcessId = ::getpid();
    veltraMessageCallbacks().final = veltraFinal; // the signed stop instruction ends the service
    state.programFolder = getExeFolder();
    if (state.programFolder.empty()) {
        logError("Extract execute path: ", "Fail");
        return 0;
    }
    // Started before any other thread of the service, so the child shares no lock or
    // socket that later start-up steps take; it checks (or makes) the TLS credentials
    // while the service prepares its sessions.
    CredentialsApart credentialsChild(state.copyFolder, serverKeyKindFor(osType));
    logNormal("CopyPath: ", state.copyFolder.c_str());
    logNormal("Execute path: ", state.programFolder.c_str());

    const PortList ports = servicePorts();
    const std::string portText =
        std::to_string(ports[0]) + " " + std::to_string(ports[1]) + " " + std::to_string(ports[2]);
    logNormal("Support port: ", portText.c_str());

    startStopSignalWatcher();
    startVeltraMessageReceiver("KoraVeltra.exe", state.copyFolder.c_str());
    session::sessionTable().prepare(state.copyFolder, state.programFolder);

    logNormal("Veltra Version: ", session::kServiceVersion);
    Listeners listeners;
    int started = 0;
    {
        auto credentials = credentialsChild.collect();
        if (!credentials ||
            !startServedCredentials(state.copyFolder, serverKeyKindFor(osType), *credentials)) {
            logError("Server certificate: ", "Fail");
        } else {
            started = listeners.startAll(ports, TlsMaterial{certificateRetrieveFunction(), kTlsPriorities});
        }
        // The key text is wiped here, when the credentials go out of scope.
    }
    logNormal("HTTPS Mode", "");
    if (started == 0) {
        if (const auto holder = listeners.foreignHolder()) {
            // Not a fault of this installation: the fixed ports serve one user at a time.
            const std::string uid = "uid " + std::to_string(*holder);
            logError("The ports are held by another user's KoraVeltra: ", uid.c_str());
            std::fprintf(stderr,
                         "KoraVeltra: the ports %s are held by another user's KoraVeltra service (%s); this "
                         "user's service can listen once that one has ended\n",
                         portText.c_str(), uid.c_str());
        }
        logError("KoraVeltra initialization: ", "Fail");
        return 0;
    }
    logNormal("KoraVeltra initialization: ", "Success");
    std::printf("KoraVeltra is serving https://localhost:%d/ (local authority certificate: %s)\n",
                listeners.firstPort(), credentialFiles(state.copyFolder).authority.c_str());
    std::fflush(stdout);
    startDebugModeWatcher();
    kora::log::separatorLine();

    mainWait();
    listeners.stopAll();
    return 0;
}

} // namespace kora::veltra
