// bench_sign_client: sequential signatures through the running service on one kept-alive
// HTTPS connection, as a page makes them.
//
//   bench_sign_client signdata COUNT PORT AUTHORITY PIN FIRST_SIGNATURE_FILE [SERVICE_PID]
//     GPKI_SignData with the PIN per signature (the component opens, logs in, signs and
//     closes every time);
//   bench_sign_client signupdate COUNT PORT AUTHORITY PIN FIRST_SIGNATURE_FILE [SERVICE_PID]
//     one GPKI_SignInit with the PIN, then GPKI_SignDataUpdate per signature on the kept
//     signing session, and GPKI_SignFinal at the end.
//
// The page first selects the soft token's driver (libsofthsm2.so, found through the
// service's KORAVELTRA_PKCS11_DIR) and the first slot that lists a certificate. One
// untimed signature comes first; it is written as PEM PKCS#7 to FIRST_SIGNATURE_FILE for
// the caller to verify. Prints "<mode> <ms per signature> <signatures/s> <client CPU ms
// per signature> <service CPU ms per signature>" (the last one with SERVICE_PID, read from
// /proc in clock ticks) and "connections: <TLS connections opened>".
#include <charconv>
#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include <unistd.h>

#include "CostClock.h"
#include "PageSession.h"
#include "SignText.h"

namespace {

using kora::bench::AnswerValues;
using kora::bench::Members;
using kora::bench::PageSession;
using kora::bench::expectSuccess;
using kora::bench::positiveNumber;
using kora::bench::selectSoftToken;

// Sends the signing request once and returns the base64 PKCS#7 it answers.
std::string signature(PageSession& page, const std::string& request) {
    AnswerValues answer = page.send(request);
    std::string& result = answer["result"];
    if (result.rfind("MII", 0) != 0) throw std::runtime_error("no signature, last error " + page.lastError());
    return std::move(result);
}

// The process's user and system time so far in ms, or a negative number when unknown.
double processCpuMilliseconds(const char* pid) {
    std::ifstream stat(std::string("/proc/") + pid + "/stat");
    std::string text;
    std::getline(stat, text);
    const auto afterName = text.rfind(") ");
    if (afterName == std::string::npos) return -1;
    std::istringstream fields(text.substr(afterName + 2));
    std::string skipped;
    for (int i = 0; i < 11; ++i) fields >> skipped; // state .. cmajflt
    double userTicks = 0, systemTicks = 0;
    if (!(fields >> userTicks >> systemTicks)) return -1;
    return (userTicks + systemTicks) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void writePem(const std::string& path, const std::string& base64) {
    std::ofstream file(path);
    file << "-----BEGIN PKCS7-----\n";
    for (const char c : base64)
        if (c != '\r' && c != '\n') file << c;
    file << "\n-----END PKCS7-----\n";
    if (!file) throw std::runtime_error("cannot write " + path);
}

} // namespace

int main(int argc, char** argv) {
    if ((argc != 7 && argc != 8) ||
        (std::string_view(argv[1]) != "signdata" && std::string_view(argv[1]) != "signupdate")) {
        std::fprintf(stderr,
                     "usage: %s signdata|signupdate COUNT PORT AUTHORITY PIN FIRST_SIGNATURE_FILE [SERVICE_PID]\n",
                     argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    try {
        const int count = positiveNumber(argv[2]);
        const int port = positiveNumber(argv[3]);
        const std::string pin = argv[5];
        kora::test::HttpsClient connection(argv[4], "127.0.0.1", port);
        PageSession page(connection, port);
        selectSoftToken(page);

        const Members text{{"sData", std::string(kora::bench::kSignText)}, {"signcodepage", "UTF8"}, {"iFlags", "0"}};
        Members members = text;
        std::string request;
        if (mode == "signdata") {
            members.insert(members.begin(), {"sOptPIN", pin});
            request = page.request("GPKI_SignData", members);
        } else {
            expectSuccess(page, "GPKI_SignInit", page.call("GPKI_SignInit", {{"sOptPIN", pin}, {"lFlags", "0"}}));
            members.emplace_back("iHashFlag", "4"); // SHA-256
            request = page.request("GPKI_SignDataUpdate", members);
        }

        writePem(argv[6], signature(page, request));
        const char* servicePid = argc == 8 ? argv[7] : nullptr;
        const double serviceCpuBefore = servicePid ? processCpuMilliseconds(servicePid) : -1;
        const kora::bench::CostClock clock;
        for (int i = 0; i < count; ++i) signature(page, request);
        const kora::bench::SignatureCost cost = clock.perSignature(count);
        const double serviceCpu = servicePid ? (processCpuMilliseconds(servicePid) - serviceCpuBefore) / count : -1;
        if (mode == "signupdate") expectSuccess(page, "GPKI_SignFinal", page.call("GPKI_SignFinal", {{"lFlags", "0"}}));

        std::printf("%s %.4f %.1f %.4f %.4f\n", mode.c_str(), cost.milliseconds, 1000.0 / cost.milliseconds,
                    cost.cpuMilliseconds, serviceCpu);
        std::printf("connections: %d\n", connection.connectionsOpened());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", mode.c_str(), error.what());
        return 1;
    }
}
