/*
 * Starts the demo server on port 0 with the given authority, then polls its log every 50 ms for up
 * to 30 s for the line naming its port. port_ stays 0 when the program did not start, ended first
 * or the limit passed, which ready() reports. url() builds addresses on that port.
 */
#include "DemoServer.h"

#include <chrono>
#include <regex>
#include <thread>

namespace kora::test {

namespace {

constexpr auto kStartLimit = std::chrono::seconds(30);
constexpr auto kPollInterval = std::chrono::milliseconds(50);

} // namespace

DemoServer::DemoServer(const std::filesystem::path& authority)
    : program_({"python3", KV_TEST_DEMO_SERVER, "--port", "0", "--ca", authority.string(), "--web", KV_TEST_WEB_FOLDER}) {
    const std::regex named("Demo page on http://localhost:([0-9]+)/");
    const auto end = std::chrono::steady_clock::now() + kStartLimit;
    while (program_.started() && std::chrono::steady_clock::now() < end) {
        std::smatch found;
        const std::string log = logText();
        if (std::regex_search(log, found, named)) {
            port_ = std::stoi(found[1]);
            return;
        }
        // Checked after the search, so a port line printed just before the program ended still
        // counts.
        if (program_.ended()) return;
        std::this_thread::sleep_for(kPollInterval);
    }
}

DemoServer::~DemoServer() = default;

std::string DemoServer::url(const std::string& pathAndQuery) const {
    return "http://localhost:" + std::to_string(port_) + "/" + pathAndQuery;
}

std::string DemoServer::logText() const { return program_.logText(); }

} // namespace kora::test
