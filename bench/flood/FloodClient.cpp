// bench_flood_client: what one local process can do to the running service, measured.
//
//   bench_flood_client PORT AUTHORITY SERVICE_PID
//
// 1. Holds 1,100 idle TCP connections to the first listener, then times a new page's
//    first request (a new session on the test adapter) on a fresh TLS connection; the
//    median of 5 such openings, each with the connections held.
// 2. Starts 8 uploads that each declare 31 MB and stall after half of it, and reads the
//    service's resident memory before and while they stall.
// Prints both parts and last "flood: <ms to open a session> <MB of growth>".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Flood.h"
#include "RequestCoding.h"
#include "ServiceCalls.h"

namespace {

using namespace kora::test;

constexpr std::size_t kIdleConnections = 1100;
constexpr std::size_t kUploads = 8;
constexpr std::size_t kDeclared = 31u * 1024u * 1024u;

double openingMilliseconds(const std::filesystem::path& authority, int port) {
    const std::string request = jsonObject(testAdapterRequest("VeltraEcho"));
    const auto start = std::chrono::steady_clock::now();
    HttpsClient client(authority, "127.0.0.1", port);
    const Answer answer = decodedAnswer(client.exchange(httpRequest("POST", pageHeaders(port), postParameter(request))));
    const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (answer.result() != "0") {
        std::fprintf(stderr, "opening a session failed: %s\n", answer.response.body.c_str());
        std::exit(1);
    }
    return elapsed;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PORT AUTHORITY SERVICE_PID\n", argv[0]);
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const std::filesystem::path authority = argv[2];
    const int servicePid = std::atoi(argv[3]);
    raiseOwnDescriptorLimit();

    std::vector<double> openings;
    for (int round = 0; round < 5; ++round) {
        const auto held = holdIdleConnections(port, kIdleConnections);
        if (held.size() != kIdleConnections) {
            std::fprintf(stderr, "could hold only %zu connections\n", held.size());
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the service has accepted them
        openings.push_back(openingMilliseconds(authority, port));
    }
    std::sort(openings.begin(), openings.end());
    const double opening = openings[openings.size() / 2];
    std::printf("new session beside %zu idle connections: %.1f ms (median of %zu)\n", kIdleConnections, opening,
                openings.size());

    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double before = residentMegabytes(servicePid);
    std::vector<std::unique_ptr<StalledUpload>> uploads;
    for (std::size_t i = 0; i < kUploads; ++i)
        uploads.push_back(std::make_unique<StalledUpload>(authority, port, kDeclared, kDeclared / 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double during = residentMegabytes(servicePid);
    int cutOff = 0;
    for (auto& upload : uploads) cutOff += upload->closedByService(100) ? 1 : 0;
    std::printf("resident memory: %.1f MB before, %.1f MB with %zu stalled uploads (%d cut off by the service)\n",
                before, during, kUploads, cutOff);
    std::printf("flood: %.1f %.1f\n", opening, std::max(0.0, during - before));
    return 0;
}
