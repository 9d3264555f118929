/*
 * Sends page-like requests to a running service and decodes the answers, using a new client and
 * connection for each post.
 */
#include "ServiceCalls.h"

#include <utility>

namespace kora::test {

RequestHeaders pageHeaders(int port, std::string origin) {
    RequestHeaders headers;
    headers.host = "localhost:" + std::to_string(port);
    // Connection close and the form content type come from the RequestHeaders defaults.
    headers.origin = std::move(origin);
    return headers;
}

Answer decodedAnswer(HttpResponse response) {
    Answer answer;
    // A response that never arrived leaves values empty; the raw response is kept either way.
    if (response.received) answer.values = decodeResultBody(response.body);
    answer.response = std::move(response);
    return answer;
}

Answer post(const ServiceProcess& service, const std::string& json, const RequestHeaders& headers, int portIndex) {
    // portIndex must be 0 to 2, because std::array indexing does not check it.
    const int port = service.ports()[static_cast<std::size_t>(portIndex)];
    HttpsClient client(service.authorityFile(), "127.0.0.1", port);
    return decodedAnswer(client.exchange(httpRequest("POST", headers, postParameter(json))));
}

Answer post(const ServiceProcess& service, const std::string& json) {
    return post(service, json, pageHeaders(service.ports()[0]));
}

JsonMembers testAdapterRequest(const std::string& functionName, const std::string& adapterName,
                               const JsonMembers& extra) {
    JsonMembers members{{"FunctionName", functionName},
                        {"PathID", "TEST"},
                        {"LibDir", "KoraTest"},
                        {"ComName", adapterName},
                        {"minServerVersion", "1.0.0.0"}};
    // Extra members follow the fixed ones, so a repeated key appears twice in the JSON text.
    members.insert(members.end(), extra.begin(), extra.end());
    return members;
}

} // namespace kora::test
