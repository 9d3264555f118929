#pragma once
// One request to a running service and its decoded answer, as a page sends it.
#include <map>
#include <optional>
#include <string>

#include "HttpsClient.h"
#include "RequestCoding.h"
#include "ServiceProcess.h"

namespace kora::test {

inline constexpr const char* kPageOrigin = "https://localhost";
inline constexpr const char* kRealAdapterPathId = "4F9019A8009B4B2899BF1B758D2157EB";
inline constexpr const char* kServiceVersion = "1.0.23.0510";

struct Answer {
    HttpResponse response;
    std::optional<std::map<std::string, std::string>> values; // nothing without a decodable body

    bool has(const std::string& key) const { return values && values->contains(key); }
    // The decoded value, or "<absent>".
    std::string operator[](const std::string& key) const {
        return has(key) ? values->at(key) : std::string("<absent>");
    }
    std::string result() const { return (*this)["result"]; }
};

// Host "localhost:<port>", the page origin, a closing connection, a form body.
RequestHeaders pageHeaders(int port, std::string origin = kPageOrigin);

// Posts the JSON as the "Parameter" field on a fresh connection to the first listener
// (or the given one of the three ports) on 127.0.0.1.
Answer post(const ServiceProcess& service, const std::string& json, const RequestHeaders& headers,
            int portIndex = 0);
Answer post(const ServiceProcess& service, const std::string& json);
Answer decodedAnswer(HttpResponse response);

// The members of a request to one of the test adapters (reached through the unknown
// PathID "TEST", so the request's own LibDir and ComName count), with the lowest
// accepted server version, followed by the extra members.
JsonMembers testAdapterRequest(const std::string& functionName, const std::string& adapterName = "KoraTestAdapter",
                               const JsonMembers& extra = {});

} // namespace kora::test
