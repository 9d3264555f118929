/*
 * Gives card tests a fixture whose static state is shared by every test of a suite: the SoftHSM
 * tokens, fetched once, and one VirtualPcscd created in SetUpTestSuite but started only by the
 * first SetUp. Each test then gets its own TestService whose environment points at the tokens'
 * configuration and the SoftHSM driver folder. opensslVerifies checks a signature the service
 * returned by writing it as PEM and running openssl cms against the fixture root.
 */
#pragma once
// The card tests' fixture: the SoftHSM tokens of the test PKI, one private pcscd with
// virtual readers for the whole program, and a service per test that finds the soft
// token's driver.
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "ServiceProcess.h"
#include "SoftHsmTokens.h"
#include "ToolRun.h"
#include "VirtualPcscd.h"

namespace kora::test {

// Reads the whole file as bytes; a missing file yields an empty string, which opensslVerifies
// treats as no verified content.
inline std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

class CardServiceTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        tokens_ = SoftHsmTokens::get();
        pcscd_ = new VirtualPcscd();
    }
    static void TearDownTestSuite() {
        delete pcscd_;
        pcscd_ = nullptr;
        // Cleared so the next suite starts the pcscd it creates anew.
        pcscdStarted_ = false;
    }

    void SetUp() override {
        ASSERT_NE(tokens_, nullptr) << "the SoftHSM tokens could not be made";
        // The daemon is started once per suite, on its first test; fixtures that override SetUp
        // repeat this check themselves.
        if (!pcscdStarted_) {
            KV_START_VIRTUAL_PCSCD(*pcscd_);
            pcscdStarted_ = true;
        }
        ServiceOptions options;
        options.environment = {{"SOFTHSM2_CONF", tokens_->config()}, {"KORAVELTRA_PKCS11_DIR", "/usr/lib/softhsm"}};
        service_ = std::make_unique<TestService>(std::move(options));
        ASSERT_TRUE(service_->process.started()) << service_->process.logText();
    }

    // openssl cms -verify of a base64 SignedData against the fixture root; a failure says
    // what openssl said and who signed.
    testing::AssertionResult opensslVerifies(const std::string& base64, const std::string& content) {
        const auto pem = tokens_->scratch("service-signed.pem");
        // The END line follows the base64 text directly, so the text is expected to end in a
        // newline.
        std::ofstream(pem) << "-----BEGIN PKCS7-----\n" << base64 << "-----END PKCS7-----\n";
        const auto out = tokens_->scratch("service-signed.txt");
        // Removed first so that a failed verify reads an empty file, not the content left by an
        // earlier test.
        std::filesystem::remove(out);
        const auto run = runTool({"openssl", "cms", "-verify", "-inform", "PEM", "-in", pem.string(), "-CAfile",
                                  tokens_->pki("root.pem"), "-purpose", "any", "-out", out.string()});
        const std::string verified = readFile(out.string());
        if (run.exitCode == 0 && verified == content) return testing::AssertionSuccess();
        // Run only on failure; the signature and this printout are cut to 4000 and 6000 characters
        // to keep the message readable.
        const auto signer = runTool({"openssl", "cms", "-cmsout", "-print", "-inform", "PEM", "-in", pem.string()});
        return testing::AssertionFailure()
               << "openssl cms -verify exit " << run.exitCode << ": " << run.output << "\ncontent: \"" << verified
               << "\"\nsignature (" << base64.size() << " base64 characters): " << base64.substr(0, 4000)
               << "\nopenssl cms -print: " << signer.output.substr(0, 6000);
    }

    const ServiceProcess& service() const { return service_->process; }

    static inline const SoftHsmTokens* tokens_ = nullptr;
    static inline VirtualPcscd* pcscd_ = nullptr;
    static inline bool pcscdStarted_ = false;
    // Replaced in each SetUp, so every test talks to a service of its own.
    std::unique_ptr<TestService> service_;
};

} // namespace kora::test
