/*
 * Helpers for the card tests. encryptedPin builds the PIN parameter with OpenSSL's EVP interface.
 * CardPage::call puts the fields the real adapter path needs in front of each request, sends it
 * with the page's origin headers, and carries the session id from each answer into the next call.
 * useMainToken chains such calls: it sets the driver and then tries slots until one lists a
 * certificate.
 */
#include "CardPage.h"

#include <openssl/evp.h>

#include "HexText.h"
#include "VeltraUtil/JsonMap.h"

namespace kora::test {

// The terminating zero is encrypted as well, so a four-digit PIN is 5 bytes, padded to one 16-byte
// block, giving 32 hex characters.
std::string encryptedPin(const std::string& pin) {
    unsigned char out[64];
    int length = 0, tail = 0;
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(context, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(kPageSharedSecret),
                       kJsonParameterIv);
    EVP_EncryptUpdate(context, out, &length, reinterpret_cast<const unsigned char*>(pin.c_str()),
                      static_cast<int>(pin.size() + 1));
    // Final writes the padding block after the update output, so the ciphertext is length + tail
    // bytes.
    EVP_EncryptFinal_ex(context, out + length, &tail);
    EVP_CIPHER_CTX_free(context);
    return hexText(std::string_view(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length + tail)));
}

Answer CardPage::call(const std::string& functionName, JsonMembers members) {
    // These fields go in front of the caller's members.
    members.insert(members.begin(), {{"FunctionName", functionName},
                                     {"PathID", kRealAdapterPathId},
                                     {"minServerVersion", "1.0.0.0"},
                                     {"VeltraMode", "true"}});
    // The first call has no id and opens the session; later calls send the id they got.
    if (!sessionId_.empty()) members.emplace_back("SessionId", sessionId_);
    Answer answer = post(service_, jsonObject(members), pageHeaders(service_.ports()[0], origin_));
    // An answer without SessionID keeps the id from before.
    if (answer.has("SessionID")) sessionId_ = answer["SessionID"];
    return answer;
}

bool CardPage::useMainToken(const std::string& driver) {
    if (call("GPKI_SetPKCS11Driver", {{"bPath", driver}}).result() != "0") return false;
    // Slots 0 to 3 are tried in order, and the first whose enumeration holds a PEM certificate
    // stays selected. A refused driver returns false before any slot is tried.
    for (int slot = 0; slot < 4; ++slot) {
        call("GPKI_SetReaderSlot", {{"iFlags", "0"}, {"slot", std::to_string(slot)}});
        const Answer pems = call("GPKI_EnumCertsToString", {{"iFlags", "16"}});
        if (pems.result().find("BEGIN CERTIFICATE") != std::string::npos) return true;
    }
    return false;
}

} // namespace kora::test
