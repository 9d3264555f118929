#pragma once
// The demo page's own server (demo/demo-server.py) from construction to destruction: the
// page and the page client over plain HTTP on 127.0.0.1, and its signature check against
// the authority given. It picks a free port itself and names it in its first line.
#include <filesystem>
#include <string>

#include "LoggedProgram.h"

namespace kora::test {

class DemoServer {
  public:
    // Starts the server and waits (up to 30 s) until it names its port.
    explicit DemoServer(const std::filesystem::path& authority);
    // SIGTERM, then SIGKILL when it does not end.
    ~DemoServer();
    DemoServer(const DemoServer&) = delete;
    DemoServer& operator=(const DemoServer&) = delete;

    bool ready() const { return port_ > 0; }
    int port() const { return port_; }
    // http://localhost:<port>/<pathAndQuery>
    std::string url(const std::string& pathAndQuery) const;
    // What the server printed: its port, one line per checked signature, its access log.
    std::string logText() const;

  private:
    LoggedProgram program_;
    int port_ = 0;
};

} // namespace kora::test
