// bench_p11_sign: signatures made in-process straight through the PKCS#11 driver, the
// yardsticks of the service's signing paths.
//
//   bench_p11_sign cycle COUNT MODULE TOKEN KEY_ID_HEX PIN
//     every signature does the whole cycle a one-shot signature needs: dlopen,
//     C_GetFunctionList, C_Initialize, C_GetSlotList, C_OpenSession, C_Login, the key
//     search (after the login: the key is a private object), C_SignInit + C_Sign,
//     C_Logout, C_CloseSession, C_Finalize, dlclose;
//   bench_p11_sign kept COUNT MODULE TOKEN KEY_ID_HEX PIN
//     one logged-in session, then only C_SignInit + C_Sign per signature.
//
// Both sign the same text with CKM_SHA256_RSA_PKCS. One untimed signature comes first.
// Prints "key: RSA-<bits>" and "<mode> <ms per signature> <signatures/s> <CPU ms per
// signature>" (the CPU time of this process, driver included).
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "CostClock.h"
#include "Cryptoki.h"
#include "SignText.h"

namespace {

using kora::bench::DriverLibrary;
using kora::bench::InitializedLibrary;
using kora::bench::TokenSession;
using kora::bench::UserLogin;

struct Options {
    std::string mode;
    long count = 0;
    std::string module;
    std::string token;
    std::vector<std::uint8_t> keyId;
    std::string pin;
};

std::optional<std::vector<std::uint8_t>> hexBytes(std::string_view hex) {
    if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes(hex.size() / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char* first = hex.data() + 2 * i;
        if (std::from_chars(first, first + 2, bytes[i], 16).ptr != first + 2) return std::nullopt;
    }
    return bytes;
}

std::optional<Options> parse(int argc, char** argv) {
    if (argc != 7) return std::nullopt;
    Options options;
    options.mode = argv[1];
    const std::string_view count = argv[2];
    if (std::from_chars(count.data(), count.data() + count.size(), options.count).ptr != count.data() + count.size() ||
        options.count <= 0)
        return std::nullopt;
    options.module = argv[3];
    options.token = argv[4];
    const auto id = hexBytes(argv[5]);
    if (!id) return std::nullopt;
    options.keyId = *id;
    options.pin = argv[6];
    if (options.mode != "cycle" && options.mode != "kept") return std::nullopt;
    return options;
}

// The driver opened and initialised, a session on the token, the user logged in and the
// key found; destroyed in reverse order (C_Logout, C_CloseSession, C_Finalize, dlclose).
struct LoggedInKey {
    explicit LoggedInKey(const Options& options)
        : driver(options.module), library(driver.functions()),
          session(driver.functions(), kora::bench::slotOfToken(driver.functions(), options.token)),
          login(driver.functions(), session.handle(), options.pin),
          key(kora::bench::privateKeyWithId(driver.functions(), session.handle(), options.keyId)) {}

    std::vector<std::uint8_t> sign() const {
        return kora::bench::signSha256Rsa(driver.functions(), session.handle(), key, kora::bench::kSignText);
    }

    DriverLibrary driver;
    InitializedLibrary library;
    TokenSession session;
    UserLogin login;
    CK_OBJECT_HANDLE key;
};

// Elapsed and CPU milliseconds per signature.
template <class Sign>
kora::bench::SignatureCost costPerSignature(long count, Sign sign) {
    sign(); // untimed: first-touch costs
    const kora::bench::CostClock clock;
    for (long i = 0; i < count; ++i) sign();
    return clock.perSignature(count);
}

void printResult(const std::string& mode, const kora::bench::SignatureCost& cost) {
    std::printf("%s %.4f %.1f %.4f\n", mode.c_str(), cost.milliseconds, 1000.0 / cost.milliseconds, cost.cpuMilliseconds);
}

} // namespace

int main(int argc, char** argv) {
    const auto options = parse(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: %s cycle|kept COUNT MODULE TOKEN_LABEL KEY_ID_HEX PIN\n", argv[0]);
        return 2;
    }
    try {
        {
            // The key's size, read once outside any timing.
            const LoggedInKey opened(*options);
            const unsigned long bits = kora::bench::rsaModulusBits(opened.driver.functions(), opened.session.handle(),
                                                                   opened.key);
            if (bits == 0) throw std::runtime_error("the key is not an RSA key");
            std::printf("key: RSA-%lu\n", bits);
        }
        if (options->mode == "cycle") {
            // Every signature opens and closes everything again, as a one-shot caller does.
            printResult("cycle", costPerSignature(options->count, [&] { LoggedInKey(*options).sign(); }));
            return 0;
        }
        const LoggedInKey opened(*options);
        printResult("kept", costPerSignature(options->count, [&] { opened.sign(); }));
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
