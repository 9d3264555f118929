#pragma once
// A page's session on the real adapter, driven over one kept connection: every request
// is a flat JSON object, base64 in the form field "Parameter", naming the adapter and
// carrying the session id once the first answer gave one. Answers are flat JSON objects
// whose values are base64; call() returns them decoded. The request and answer coding
// and the connection are the service tests' own.
#include <map>
#include <string>
#include <string_view>

#include "HttpsClient.h"
#include "RequestCoding.h"

namespace kora::bench {

using Members = test::JsonMembers;
using AnswerValues = std::map<std::string, std::string>;

class PageSession {
public:
    PageSession(test::HttpsClient& connection, int port) : connection_(connection), port_(port) {}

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
    test::HttpsClient& connection_;
    int port_;
    std::string sessionId_;
};

// A count from the command line; throws when the text is not a number above 0.
int positiveNumber(std::string_view text);
// Throws, naming the step and the page's last error, unless the answer's result is "0".
void expectSuccess(PageSession& page, std::string_view step, const AnswerValues& answer);
// The soft token's driver (libsofthsm2.so, found through the service's
// KORAVELTRA_PKCS11_DIR) and the first of 8 slots that lists a certificate; throws when none does.
void selectSoftToken(PageSession& page);

} // namespace kora::bench
