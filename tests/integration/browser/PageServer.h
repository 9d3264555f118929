#pragma once
// A folder served over plain HTTP on 127.0.0.1 by python3's http.server, on a free port
// chosen at random, from construction to destruction: the origin of the test pages.
#include <filesystem>
#include <string>

#include "LoggedProgram.h"

namespace kora::test {

class PageServer {
  public:
    // Starts the server and waits (up to 30 s) until it accepts connections.
    explicit PageServer(const std::filesystem::path& folder);
    // SIGTERM, then SIGKILL when it does not end.
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    bool ready() const { return ready_; }
    int port() const { return port_; }
    // http://localhost:<port>/<pathAndQuery>
    std::string url(const std::string& pathAndQuery) const;
    // What the server printed (its access log).
    std::string logText() const;

  private:
    int port_ = 0;
    LoggedProgram program_;
    bool ready_ = false;
};

} // namespace kora::test
