#pragma once
// A private pcscd with the virtual readers of tests/fixtures/pcscd-virtual.sh and a
// virtual card in "Kora Test Reader", stopped again when the object goes, whatever the
// test did. The readers take a moment to appear after the start and the card a moment
// to be seen; ReaderWaiter waits for them. With a card database (make-cac-card.sh) the
// card is the hardware-like virtual CAC card instead (KV_TEST_VIRTUAL_CAC_PROGRAM).
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "MissingTool.h"
#include "TempFolder.h"

namespace kora::test {

class VirtualPcscd {
  public:
    enum class Start { started, packagesMissing, failed };

    VirtualPcscd() = default;
    // The virtual CAC card made from this NSS database sits in the first reader.
    explicit VirtualPcscd(std::string cardDatabase) : card_(std::move(cardDatabase)) {}
    ~VirtualPcscd() {
        if (started_) run("stop");
    }
    VirtualPcscd(const VirtualPcscd&) = delete;
    VirtualPcscd& operator=(const VirtualPcscd&) = delete;

    // `readers` false: a pcscd that serves no reader at all.
    Start start(bool readers = true) {
        const int status = run("start", readers ? "" : "KV_PCSCD_NO_READERS=1 ");
        if (status == 77) return Start::packagesMissing;
        // Even a failed start may have left a process behind; stop cleans up after it.
        started_ = true;
        return status == 0 ? Start::started : Start::failed;
    }
    // Stops pcscd now, as an administrator would.
    void stop() {
        if (started_) run("stop");
        started_ = false;
    }
    [[nodiscard]] bool insertCard() { return run("insert") == 0; }
    [[nodiscard]] bool removeCard() { return run("remove") == 0; }
    // Puts the card (after removeCard) into the reader whose name marks it as virtual
    // (kIgnoredReaderName): the script's card goes to that reader's port.
    [[nodiscard]] bool insertCardInIgnoredReader() {
        const char* base = std::getenv("KV_VPCD_PORT");
        const int port = (base != nullptr ? std::atoi(base) : kDefaultPort) + kIgnoredReaderPortOffset;
        return run("insert", "KV_VPCD_PORT=" + std::to_string(port) + " ") == 0;
    }
    // Puts another virtual CAC card into the first reader (after removeCard), and keeps it
    // for later starts.
    [[nodiscard]] bool insertCard(std::string cardDatabase) {
        card_ = std::move(cardDatabase);
        return insertCard();
    }

    const TempFolder& folder() const { return state_; }

  private:
    // The script's first port, and where its second reader listens from it.
    static constexpr int kDefaultPort = 35990;
    static constexpr int kIgnoredReaderPortOffset = 10;

    int run(const char* command, std::string line = {}) {
#ifdef KV_TEST_VIRTUAL_CAC_PROGRAM
        if (!card_.empty())
            line += "KV_VIRTUAL_CAC_PROGRAM='" KV_TEST_VIRTUAL_CAC_PROGRAM "' KV_VIRTUAL_CAC_DB='" + card_ + "' ";
#endif
        line += std::string("'") + KV_TEST_PCSCD_SCRIPT + "' " + command + " '" + state_.path().string() + "'";
        const int status = std::system(line.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    TempFolder state_;
    std::string card_;
    bool started_ = false;
};

// The readers of the fixture's configuration.
inline constexpr const char* kTestReaderName = "Kora Test Reader";
inline constexpr const char* kIgnoredReaderName = "AKS ifdh Test Reader";

} // namespace kora::test

// Starts the fixture's pcscd, or skips the test when its packages are not installed.
#define KV_START_VIRTUAL_PCSCD(pcscd)                                                                        \
    do {                                                                                                     \
        const auto started_ = (pcscd).start();                                                               \
        if (started_ == ::kora::test::VirtualPcscd::Start::packagesMissing)                                  \
            KV_SKIP_MISSING_TOOL("pcscd, vsmartcard-vpcd, vsmartcard-vpicc or python3-pycryptodome missing");      \
        ASSERT_EQ(started_, ::kora::test::VirtualPcscd::Start::started) << "pcscd-virtual.sh start failed";  \
    } while (false)
