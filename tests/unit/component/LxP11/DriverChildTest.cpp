// Drivers in their child processes: a driver that hangs or crashes fails the call with
// the driver-failure code within its time limit and takes nothing else with it; a token
// that takes its PIN on the reader's keypad logs in without one, and its wait can be
// cancelled.
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "Eventually.h"
#include "LogCapture.h"
#include "LxP11/DriverHost.h"
#include "LxP11/DriverWire.h"
#include "LxP11/LxP11Codes.h"
#include "LxP11/ReaderKeypad.h"
#include "TempFolder.h"
#include "TokenFixture.h"
#include "platform/SocketChild.h"

namespace {

namespace fs = std::filesystem;
using namespace kora::p11;
using kora::test::objectRecord;
using kora::test::SoftHsmTokens;
using Clock = std::chrono::steady_clock;

// Every driver call of this program gives up after this long (read at the first call).
constexpr int kLimitMs = 2000;
const bool kLimitSet = (::setenv("KORAVELTRA_DRIVER_CALL_LIMIT_MS", "2000", 1), true);

int openDescriptors() {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

// Processes whose parent is this one, zombies included.
int childProcesses() {
    int count = 0;
    const std::string self = std::to_string(getpid());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long parent = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %ld", &state, &parent) == 2 &&
            std::to_string(parent) == self)
            ++count;
    }
    return count;
}

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class DriverChildTest : public kora::test::SoftHsmTest {
  protected:
    void SetUp() override {
        SoftHsmTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        ASSERT_TRUE(kLimitSet);
    }

    // A copy of the faulty driver of its own (a driver of its own to the layer) with the
    // faults given, one a line.
    fs::path driver(const std::string& name, const std::string& faults = {}) {
        const fs::path copy = folder_.path() / (name + ".so");
        fs::copy_file(fs::path(KV_TEST_P11_PLUGIN_DIR) / "FaultyDriver.so", copy,
                      fs::copy_options::overwrite_existing);
        setFaults(copy, faults);
        return copy;
    }
    static void setFaults(const fs::path& copy, const std::string& faults) {
        std::ofstream(copy.string() + ".faults") << faults;
    }

    // Signs `input` with the token's "sign" key through a logged-in session: the code and
    // the signature.
    static int sign(kora::test::OpenToken& token, const std::vector<std::uint8_t>& input,
                    std::vector<std::uint8_t>* signature = nullptr) {
        P11Object key = objectRecord(ObjectKind::privateKey, "sign");
        std::vector<std::uint8_t> out(512);
        CK_ULONG length = out.size();
        const int code = LxXP11_Encrypt(&token.session, &key, input.data(), input.size(), out.data(), &length,
                                        kPaddingPkcs1);
        out.resize(code == 0 ? length : 0);
        if (signature != nullptr) *signature = out;
        return code;
    }

    static kora::test::OpenToken* openOn(const fs::path& copy, kora::test::OpenToken& token,
                                         bool login = true) {
        if (LxXP11_MTInit(&token.context, copy.c_str()) != 0 ||
            !kora::test::chooseTokenSlot(token.context, SoftHsmTokens::kToken) ||
            LxXP11_SessionOpenEx(&token.context, &token.session, true) != 0)
            return nullptr;
        if (login && LxXP11_Login(&token.session, SoftHsmTokens::kUserPin) != 0) return nullptr;
        return &token;
    }

    bool verifies(const std::vector<std::uint8_t>& input, const std::vector<std::uint8_t>& signature) const {
        std::ifstream file(tokens_->pki("sign.der"), std::ios::binary);
        const std::vector<unsigned char> der((std::istreambuf_iterator<char>(file)),
                                             std::istreambuf_iterator<char>());
        const unsigned char* at = der.data();
        X509* cert = d2i_X509(nullptr, &at, static_cast<long>(der.size()));
        if (cert == nullptr) return false;
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(X509_get0_pubkey(cert), nullptr);
        std::vector<unsigned char> recovered(512);
        std::size_t length = recovered.size();
        const bool ok = context != nullptr && EVP_PKEY_verify_recover_init(context) == 1 &&
                        EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1 &&
                        EVP_PKEY_verify_recover(context, recovered.data(), &length, signature.data(),
                                                signature.size()) == 1;
        EVP_PKEY_CTX_free(context);
        X509_free(cert);
        recovered.resize(ok ? length : 0);
        return ok && recovered == std::vector<unsigned char>(input.begin(), input.end());
    }

    kora::test::TempFolder folder_;
};

TEST_F(DriverChildTest, faultyDriverFailsItsCallInTimeWhileAnotherDriverKeepsSigning) {
    // Logging on first: its file is open from the first line on.
    const kora::test::LogCapture log;
    ASSERT_TRUE(log.enabled());
    const std::vector<std::uint8_t> input(32, 0x5A);
    const fs::path healthy = driver("healthy");
    kora::test::OpenToken steady;
    ASSERT_NE(openOn(healthy, steady), nullptr);
    ASSERT_EQ(sign(steady, input), 0);
    const int descriptors = openDescriptors();
    const int children = childProcesses();

    struct Case {
        const char* name;
        const char* fault;
        int expected;       // of the failing step
        const char* logged; // after "Driver '<file>' "
    };
    const Case cases[] = {
        {"hangInSign", "hang C_Sign", kDriverFailed, "stopped answering in C_Sign after "},
        {"crashInLogin", "crash C_Login", kDriverFailed, "ended (signal 11) in C_Login"},
        {"hangInFinalize", "hang C_Finalize", 0, "stopped answering in C_Finalize after "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path faulty = driver(c.name);
        kora::test::OpenToken token;
        ASSERT_NE(openOn(faulty, token, false), nullptr);
        setFaults(faulty, c.fault);

        // The healthy driver signs from another thread the whole time.
        std::atomic<bool> stop{false};
        std::atomic<int> signedMeanwhile{0};
        std::atomic<int> failedMeanwhile{0};
        std::thread other([&] {
            while (!stop)
                (sign(steady, input) == 0 ? signedMeanwhile : failedMeanwhile)++;
        });
        // The other thread is under way before the fault strikes (a crash ends the call
        // within a millisecond).
        EXPECT_TRUE(kora::test::eventually([&] { return signedMeanwhile + failedMeanwhile > 0; }));
        const int before = signedMeanwhile;
        const auto start = Clock::now();
        int code = LxXP11_Login(&token.session, SoftHsmTokens::kUserPin);
        if (code == 0) code = sign(token, input);
        if (code == 0) {
            // The fault is in the finalisation, when the last user lets go.
            LxXP11_SessionClose(&token.session);
            LxXP11_Final(&token.context);
        }
        const long long took = msSince(start);
        stop = true;
        other.join();

        EXPECT_EQ(code, c.expected);
        EXPECT_LT(took, kLimitMs + 1000);
        EXPECT_TRUE(log.contains("Driver '" + faulty.string() + "' " + c.logged)) << log.text();
        // A hang holds its own driver only: the other one went on signing through it.
        if (took >= kLimitMs) {
            EXPECT_GT(signedMeanwhile, before);
        }
        EXPECT_EQ(failedMeanwhile, 0);

        // An open session of the ended child is no longer the driver's, even where the
        // new child hands out the same numbers.
        setFaults(faulty, "");
        kora::test::OpenToken fresh;
        ASSERT_NE(openOn(faulty, fresh), nullptr) << "the next call starts a fresh child";
        if (token.session.module) {
            EXPECT_EQ(LxXP11_GetSessionInfo(&token.session, nullptr), kSessionHandleInvalid);
        }
        EXPECT_EQ(sign(fresh, input), 0);
        LxXP11_SessionClose(&fresh.session);
        LxXP11_Final(&fresh.context);
    }

    std::vector<std::uint8_t> signature;
    ASSERT_EQ(sign(steady, input, &signature), 0);
    EXPECT_TRUE(verifies(input, signature));
    // The faulty drivers' new children stay while they serve (one each); nothing of the
    // ended ones stays.
    EXPECT_EQ(childProcesses(), children + static_cast<int>(std::size(cases)));
    EXPECT_EQ(openDescriptors(), descriptors + static_cast<int>(std::size(cases)));
}

// Shows when the keypad wait begins and ends, and cancels it when told to.
class KeypadNotice : public ReaderKeypadNotice {
  public:
    void keypadWaitBegins(const KeypadWait& wait) override {
        reader = wait.reader;
        if (cancelAtOnce) {
            cancel = wait.cancel;
            canceller = std::thread([this] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                cancel();
            });
        }
        ++begun;
    }
    void keypadWaitEnds() override { ++ended; }
    ~KeypadNotice() override {
        if (canceller.joinable()) canceller.join();
    }

    bool cancelAtOnce = false;
    std::function<void()> cancel;
    std::thread canceller;
    std::string reader;
    std::atomic<int> begun{0};
    std::atomic<int> ended{0};
};

TEST_F(DriverChildTest, keypadTokenLogsInWithoutThePinAndItsWaitCanBeCancelled) {
    const fs::path keypad = folder_.path() / "keypad";
    const fs::path copy = driver("keypad", "keypad " + keypad.string());
    struct Case {
        const char* name;
        const char* typed; // nullptr: the person cancels through the notice
        int delayMs;
        int expected;
    };
    // The first case types after the time limit: the keypad wait has none.
    const Case cases[] = {
        {"rightPinAfterTheLimit", "123456", kLimitMs + 500, 0},
        {"wrongPin", "000000", 0, kPinIncorrect},
        {"cancelOnTheKeypad", "", 0, kFunctionCanceled},
        {"cancelInTheWindow", nullptr, 0, kFunctionCanceled},
    };
    const kora::test::LogCapture log;
    ASSERT_TRUE(log.enabled());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto notice = std::make_shared<KeypadNotice>();
        notice->cancelAtOnce = c.typed == nullptr;
        setReaderKeypadNotice(notice);
        kora::test::OpenToken token;
        ASSERT_NE(openOn(copy, token, false), nullptr);
        std::thread person([&] {
            if (c.typed == nullptr) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(c.delayMs));
            std::ofstream(keypad.string() + ".typing") << c.typed;
            fs::rename(keypad.string() + ".typing", keypad);
        });
        // The page's PIN is not the keypad's: it must not be used.
        EXPECT_EQ(LxXP11_Login(&token.session, "999999"), c.expected);
        person.join();
        EXPECT_EQ(notice->begun, 1);
        EXPECT_EQ(notice->ended, 1);
        EXPECT_FALSE(notice->reader.empty());
        if (c.expected == 0) {
            EXPECT_EQ(sign(token, std::vector<std::uint8_t>(32, 1)), 0);
        }
        setReaderKeypadNotice(nullptr);
        std::error_code ignored;
        fs::remove(keypad, ignored);
    }
    EXPECT_TRUE(log.contains("the PIN sent is not used"));
    EXPECT_FALSE(log.contains("999999"));
}

} // namespace

namespace {

// Reads one answer frame; false when the host closed the channel instead.
bool readAnswer(int fd, std::vector<std::uint8_t>& body) {
    std::uint32_t length = 0;
    auto readFull = [fd](void* data, std::size_t size) {
        auto* at = static_cast<std::uint8_t*>(data);
        while (size > 0) {
            const ssize_t got = ::read(fd, at, size);
            if (got <= 0) return false;
            at += got;
            size -= static_cast<std::size_t>(got);
        }
        return true;
    };
    if (!readFull(&length, sizeof length) || length > kora::p11::wire::kMaxFrame) return false;
    body.resize(length);
    return readFull(body.data(), length);
}

} // namespace

// Requests the card layer never sends (wrong operations, fields cut short, lengths beyond
// the frame, absurd counts) get an answer with an error and leave the host serving; a
// frame longer than any request ends it. It never crashes.
TEST_F(DriverChildTest, driverHostAnswersMalformedRequestsAndNeverCrashes) {
    namespace wire = kora::p11::wire;
    kora::platform::SocketChild host;
    ASSERT_TRUE(host.start({driverHostProgram(), SoftHsmTokens::kDriver}, wire::kChannelFd));
    std::vector<std::uint8_t> answer;
    ASSERT_TRUE(readAnswer(host.fd(), answer)) << "the hello";
    std::uint64_t seed = 0x9E3779B97F4A7C15ull;
    const auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    for (int i = 0; i < 400; ++i) {
        wire::Writer request;
        request.u64(next() % (static_cast<std::uint64_t>(wire::Op::last) + 4));
        const int fields = static_cast<int>(next() % 7);
        for (int f = 0; f < fields; ++f) {
            switch (next() % 4) {
            case 0:
                request.u64(next());
                break; // any value, counts and lengths included
            case 1:
                request.u64(next() % 4);
                break; // small: flags, kinds, "has a buffer"
            case 2:
                request.u64(next() % 4096);
                break; // plausible lengths and handles
            default: {
                const std::uint8_t bytes[5] = {1, 2, 3, 4, 5};
                request.bytes(bytes, next() % 6);
            }
            }
        }
        ASSERT_TRUE(request.finish());
        ASSERT_EQ(::send(host.fd(), request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
        ASSERT_TRUE(readAnswer(host.fd(), answer)) << "request " << i;
        ASSERT_GE(answer.size(), sizeof(std::uint64_t)) << "request " << i;
    }
    const std::uint32_t tooLong = wire::kMaxFrame + 1;
    ASSERT_EQ(::send(host.fd(), &tooLong, sizeof tooLong, MSG_NOSIGNAL),
              static_cast<ssize_t>(sizeof tooLong));
    EXPECT_FALSE(readAnswer(host.fd(), answer));
    const int status = host.finish(2000);
    EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
}
