// An XML signature asked by a page through the running service, with the PIN sent
// encrypted, checked by xmlsec1 against the fixture root.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "CardPage.h"
#include "CardServiceTest.h"
#include "SoftHsmTokens.h"
#include "ToolRun.h"

namespace {

using kora::test::SoftHsmTokens;
using XmlThroughService = kora::test::CardServiceTest;

std::string envelopedTemplate(const std::string& signatureMethod) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<Order number=\"7\"><Item>Paper</Item>\n"
           "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"sig\"><SignedInfo>"
           "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
           "<SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#" +
           signatureMethod +
           "\"/><Reference URI=\"\"><Transforms><Transform "
           "Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/></Transforms>"
           "<DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><DigestValue/></Reference>"
           "</SignedInfo><SignatureValue/><KeyInfo/></Signature>\n</Order>\n";
}

TEST_F(XmlThroughService, pageSignsAnXmlTemplateWithAnEncryptedPin) {
    kora::test::CardPage page(service());
    ASSERT_TRUE(page.useMainToken());
    // The main token's signing key is RSA or EC, whichever it lists first; the template
    // names a method for one of them, and the other answers 7718. The soft token may list
    // its objects in another order at each login, so a few rounds are tried.
    std::string signedXml;
    for (int round = 0; round < 8 && signedXml.empty(); ++round) {
        for (const char* method : {"rsa-sha256", "ecdsa-sha256"}) {
            const auto answer = page.call("GPKI_XMLSignTemplate",
                                          {{"bstrPIN", kora::test::encryptedPin(SoftHsmTokens::kUserPin)},
                                           {"bstrPIN_VeltraEncryptFlag", "true"},
                                           {"Veltra_share_secret", kora::test::kPageSharedSecret},
                                           {"bstrXML", envelopedTemplate(method)},
                                           {"bstrSignId", "sig"},
                                           {"iFlags", "0"}});
            const std::string code = page.lastError();
            if (code == "7718") continue;
            ASSERT_EQ(code, "0") << method;
            signedXml = answer.result();
            break;
        }
    }
    ASSERT_FALSE(signedXml.empty());
    const auto file = tokens_->scratch("service-signed.xml");
    std::ofstream(file, std::ios::binary) << signedXml;
    const auto run = kora::test::runTool(
        {"xmlsec1", "--verify", "--trusted-pem", tokens_->pki("root.pem"), file.string()});
    EXPECT_EQ(run.exitCode, 0) << run.output << signedXml;
    EXPECT_EQ(service().logText().find(SoftHsmTokens::kUserPin), std::string::npos) << "the PIN stays out of the log";
}

} // namespace
