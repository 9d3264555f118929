#pragma once
// A page's session on the real adapter, driven over one kept connection: every request
// is a flat JSON object, base64 in the form field "Parameter", naming the adapter and
// carrying the session id once the first answer gave one. Answers are flat JSON objects
// whose values are base64; call() returns them decoded.
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TlsConnection.h"

namespace kora::bench {

using Members = std::vector<std::pair<std::string, std::string>>;
using AnswerValues = std::map<std::string, std::string>;

class PageSession {
public:
    PageSession(TlsConnection& connection, int port);

    // The whole HTTP request of one call, for sending it again and again.
    std::string request(std::string_view functionName, const Members& members = {}) const;
    // Sends a request and decodes its answer; throws when the answer is not a 200 with a
    // flat JSON body.
    AnswerValues send(const std::string& request);
    AnswerValues call(std::string_view functionName, const Members& members = {}) {
        return send(request(functionName, members));
    }
    // The component's last error code for this page, as text ("0" after success).
    std::string lastError();

private:
    TlsConnection& connection_;
    std::string head_; // request line and headers up to Content-Length
    std::string sessionId_;
};

} // namespace kora::bench
