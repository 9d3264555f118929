// bench_xml_client: XML signatures of one template through the running service on a kept
// signing session, over one kept-alive HTTPS connection, as a page makes them.
//
//   bench_xml_client COUNT PORT AUTHORITY PIN TEMPLATE FIRST_SIGNED_FILE SERVICE_PID
//
// The page selects the soft token (libsofthsm2.so, first slot listing a certificate),
// opens the signing session with GPKI_SignInit, and sends GPKI_XMLSignTemplateUpdate with
// the template COUNT times after one untimed call whose answer goes to FIRST_SIGNED_FILE
// for the caller to verify. Prints "xml <ms per signature> <service peak MB above idle>
// <service CPU ms> <client CPU ms>",
// the peak read from the service's VmHWM against its VmRSS before the first XML call,
// then the service's and the client's CPU time per signature in ms.
#include <charconv>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include <unistd.h>

#include "CostClock.h"
#include "PageSession.h"

namespace {

using kora::bench::AnswerValues;
using kora::bench::PageSession;
using kora::bench::expectSuccess;
using kora::bench::positiveNumber;
using kora::bench::selectSoftToken;

// A field of /proc/PID/status in kB ("VmRSS", "VmHWM").
double statusKilobytes(const std::string& pid, std::string_view field) {
    std::ifstream status("/proc/" + pid + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
            return std::stod(line.substr(field.size() + 1));
    throw std::runtime_error("no " + std::string(field) + " for process " + pid);
}

// User and system time of a process in ms, from /proc/PID/stat (fields 14 and 15, after
// the command name in parentheses).
double cpuMilliseconds(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) throw std::runtime_error("no stat for process " + pid);
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int index = 3; fields >> field && index <= 15; ++index)
        if (index >= 14) ticks += std::stod(field);
    return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string signedDocument(PageSession& page, const std::string& request) {
    AnswerValues answer = page.send(request);
    std::string& result = answer["result"];
    if (result.find("<SignatureValue>") == std::string::npos)
        throw std::runtime_error("no signed document, last error " + page.lastError());
    return std::move(result);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 8) {
        std::fprintf(stderr, "usage: %s COUNT PORT AUTHORITY PIN TEMPLATE FIRST_SIGNED_FILE SERVICE_PID\n", argv[0]);
        return 2;
    }
    try {
        const int count = positiveNumber(argv[1]);
        const int port = positiveNumber(argv[2]);
        std::ifstream templateFile(argv[5], std::ios::binary);
        const std::string document((std::istreambuf_iterator<char>(templateFile)), {});
        if (document.empty()) throw std::runtime_error(std::string("cannot read ") + argv[5]);
        const std::string servicePid = argv[7];

        kora::test::HttpsClient connection(argv[3], "127.0.0.1", port);
        PageSession page(connection, port);
        selectSoftToken(page);
        expectSuccess(page, "GPKI_SignInit", page.call("GPKI_SignInit", {{"sOptPIN", argv[4]}, {"lFlags", "0"}}));
        const double idleKb = statusKilobytes(servicePid, "VmRSS");
        const std::string request =
            page.request("GPKI_XMLSignTemplateUpdate", {{"bstrXML", document}, {"bstrSignId", "sig"}, {"iFlags", "0"}});

        std::ofstream(argv[6], std::ios::binary) << signedDocument(page, request);
        const double serviceCpuStart = cpuMilliseconds(servicePid);
        const kora::bench::CostClock clock;
        for (int i = 0; i < count; ++i) signedDocument(page, request);
        const kora::bench::SignatureCost cost = clock.perSignature(count);
        const double serviceCpu = (cpuMilliseconds(servicePid) - serviceCpuStart) / count;
        const double peakKb = statusKilobytes(servicePid, "VmHWM");
        expectSuccess(page, "GPKI_SignFinal", page.call("GPKI_SignFinal", {{"lFlags", "0"}}));
        std::printf("xml %.3f %.1f %.1f %.1f\n", cost.milliseconds, (peakKb - idleKb) / 1024.0, serviceCpu,
                    cost.cpuMilliseconds);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_xml_client: %s\n", error.what());
        return 1;
    }
}
