// What a page can try against another page's card work through the running service:
// sign on the login another page keeps, and make the component write decrypted data
// through a link or into a FIFO.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "CardPage.h"
#include "CardServiceTest.h"

namespace kora::test {
namespace {

namespace fs = std::filesystem;
using CardAttacks = CardServiceTest;

// Codes the card page reports through lastError or as a result.
constexpr const char* kNotLoggedIn = "9063";
constexpr const char* kFileError = "5903";

// signer logs in through SignInit and keeps that login. other, from a second origin, uses the same
// token and asks to sign on an existing login without giving a PIN.
TEST_F(CardAttacks, aSignatureWithoutItsOwnLoginNeverUsesTheLoginAnotherPageKeeps) {
    CardPage signer(service()), other(service(), "https://127.0.0.1:8443");
    ASSERT_TRUE(signer.useMainToken());
    ASSERT_EQ(signer.call("GPKI_SignInit", {{"sOptPIN", SoftHsmTokens::kUserPin}, {"lFlags", "0"}}).result(), "0");
    ASSERT_TRUE(other.useMainToken());

    // 0x1000: "use an existing login", with the data as base64.
    const Answer forged = other.call("GPKI_SignData", {{"sOptPIN", ""},
                                                       {"sData", "Zm9yZ2Vk"},
                                                       {"signcodepage", "UTF8"},
                                                       {"iFlags", "4096"}});
    // A signature would come back as base64 of a DER structure, which begins with MII. Its
    // absence, together with kNotLoggedIn, shows that the signer's login was not lent to the other
    // page.
    EXPECT_EQ(forged.result().find("MII"), std::string::npos) << "nothing is signed";
    EXPECT_EQ(other.lastError(), kNotLoggedIn);

    // The page that holds the login still signs on it.
    const Answer own = signer.call("GPKI_SignDataUpdate",
                                   {{"sData", "mine"}, {"signcodepage", "UTF8"}, {"iFlags", "0"}, {"iHashFlag", "4"}});
    // The signer's login must survive the refused attempt: the update signs with iHashFlag 4, and
    // openssl then verifies the result against the data.
    ASSERT_EQ(signer.lastError(), "0");
    EXPECT_TRUE(opensslVerifies(own.result(), "mine"));
    EXPECT_EQ(signer.call("GPKI_SignFinal", {{"lFlags", "0"}}).result(), "0");
}

// The folder holds a real file, a symlink to it and a FIFO. Decrypting to the link or to the FIFO
// must fail with kFileError and leave all three entries as they were.
TEST_F(CardAttacks, decryptToFileRefusesALinkOrAFifoAndLeavesWhatItNames) {
    const fs::path folder = tokens_->scratch("decrypt-targets");
    // Cleared first, so the entry count at the end sees only what this test made.
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path victim = folder / "victim.txt";
    std::ofstream(victim) << "the victim's own file";
    fs::create_symlink(victim, folder / "link.txt");
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);

    const auto clearFile = tokens_->scratch("decrypt-clear.txt");
    const auto envelope = tokens_->scratch("decrypt-envelope.pem");
    std::ofstream(clearFile) << "clear text for the card";
    // openssl encrypts the clear text for the certificate in enc.pem, so the main token could
    // decrypt the envelope if the write were allowed.
    ASSERT_EQ(runTool({"openssl", "cms", "-encrypt", "-aes256", "-in", clearFile.string(), "-out", envelope.string(),
                       "-outform", "PEM", tokens_->pki("enc.pem")})
                  .exitCode,
              0);
    CardPage page(service());
    ASSERT_TRUE(page.useMainToken());
    for (const char* target : {"link.txt", "fifo"}) {
        SCOPED_TRACE(target);
        const Answer written = page.call("GPKI_Decrypt2File", {{"strCipher", readFile(envelope.string())},
                                                               {"strOutFilePath", (folder / target).string()},
                                                               {"iFlags", "0"},
                                                               {"iKeyUsage", "0"}});
        EXPECT_EQ(written.result(), kFileError);
    }
    EXPECT_EQ(readFile(victim.string()), "the victim's own file");
    EXPECT_TRUE(fs::is_symlink(folder / "link.txt"));
    EXPECT_TRUE(fs::is_fifo(folder / "fifo"));
    int entries = 0;
    // A count of exactly three means neither refused write left a temporary or partial file in the
    // folder.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++entries;
    EXPECT_EQ(entries, 3) << "no partial file left beside them";
}

} // namespace
} // namespace kora::test
