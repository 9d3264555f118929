#pragma once
// A page using the real adapter and component through the running service, as the card
// tests drive it: a session on the real adapter kept in browser mode, its calls carrying
// the id, and the page's way of sending a PIN encrypted.
#include <string>

#include "RequestCoding.h"
#include "ServiceCalls.h"

namespace kora::test {

inline constexpr const char* kPageSharedSecret = "page-secret-Qx9w-Hr7k-Zt3m-Lp8v-Nc2y";

// AES-256-CBC under the first 32 bytes of the page's shared secret and the fixed
// parameter IV, the text with its terminating zero, as hex.
std::string encryptedPin(const std::string& pin);

class CardPage {
public:
    explicit CardPage(const ServiceProcess& service, std::string origin = kPageOrigin)
        : service_(service), origin_(std::move(origin)) {}

    Answer call(const std::string& functionName, JsonMembers members = {});
    std::string lastError() { return call("get_lastError").result(); }
    // The soft token's driver (or another by its bare name, found through
    // KORAVELTRA_PKCS11_DIR) and the slot of the main token: the one that holds the
    // decryption certificate.
    bool useMainToken(const std::string& driver = "libsofthsm2.so");

private:
    const ServiceProcess& service_;
    std::string origin_;
    std::string sessionId_;
};

} // namespace kora::test
