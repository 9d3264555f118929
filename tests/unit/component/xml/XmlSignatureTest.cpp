// The XML signature methods through COM, with SoftHSM tokens whose only signing key is RSA
// or EC, behind the fixture's pcscd; every signed document is checked by xmlsec1 --verify
// against the test root.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ComponentOnCard.h"
#include "KoraLxGPKICrypt/IKoraLxGPKICrypt.h"
#include "LxXCrypt/TextEncoding.h"
#include "TempFolder.h"
#include "TestPki.h"
#include "com/Bstr.h"
#include "com/ComPtr.h"
#include "com/Runtime.h"
#include "component/ComponentCodes.h"
#include "platform/CodePage.h"
#include "platform/Spawn.h"

namespace {

namespace fs = std::filesystem;
using namespace kora::com;
using namespace kora::component;

// Codes the component puts in lastError or in a status result, compared as plain numbers.
constexpr int kNoSignatureValue = 5002;
constexpr int kNotSupported = 5004;
constexpr int kNoSuchElement = 5050;
constexpr int kXmlFailure = 5080;
constexpr int kReferenceNotFound = 5902;
constexpr int kNoCardReader = 5902;
constexpr int kOutputNotWritable = 5903;
constexpr int kUnknownCanonicalization = 7717;
constexpr int kUnknownSignatureMethod = 7718;
constexpr int kUnknownDigestMethod = 7719;
constexpr int kNoKeptSession = 9111;
constexpr const char* kPin = "123456";
const fs::path kFixtures = KV_TEST_XML_FIXTURES;

// Selects which signing key a case uses. useKey maps it to sign.pem or ec.pem.
enum class Key { rsa, ec };
using Edits = std::vector<std::pair<std::string, std::string>>;

// Reads the whole file as bytes. A file that cannot be opened gives an empty string.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}
// A BSTR that bstrToUtf8 cannot convert becomes "<invalid>", which no expected text equals.
std::string utf8(BSTR value) { return bstrToUtf8(value).value_or("<invalid>"); }
BStr text(const std::string& value) { return BStr::fromUtf8(value); }

// Applies each edit in turn and replaces every occurrence. The search resumes after the inserted
// text, so the edit "\n" to "\r\n" turns "a\nb" into "a\r\nb" once instead of growing without end.
std::string edited(std::string document, const Edits& edits) {
    for (const auto& [from, to] : edits) {
        for (auto at = document.find(from); at != std::string::npos; at = document.find(from, at + to.size()))
            document.replace(at, from.size(), to);
    }
    return document;
}
// Returns a fixture file from KV_TEST_XML_FIXTURES with the edits applied.
std::string fixture(const std::string& name, const Edits& edits = {}) { return edited(readFile(kFixtures / name), edits); }

// Returns the text between the first open and the next close after it, or empty if either is
// missing. For example, between("<a>x</a>", "<a>", "<") gives "x".
std::string between(const std::string& text, const std::string& open, const std::string& close) {
    const auto start = text.find(open);
    if (start == std::string::npos) return {};
    const auto end = text.find(close, start + open.size());
    return end == std::string::npos ? std::string() : text.substr(start + open.size(), end - start - open.size());
}

// The XML tokens (tests/fixtures/make-xml-tokens.sh), made once per program.
class XmlTokens {
public:
    // A function-local static, so the script runs once per program, at the first call. A failed
    // run makes every later call return null.
    static const XmlTokens* get() {
        static XmlTokens tokens;
        return tokens.ready_ ? &tokens : nullptr;
    }
    std::string pki(const std::string& file) const { return (folder_.path() / "pki" / file).string(); }

private:
    XmlTokens() {
        // ready_ is true only when runAndCaptureOutput gives a value. Only then is SOFTHSM2_CONF
        // set to the configuration the script wrote into the folder.
        ready_ = kora::platform::runAndCaptureOutput({"bash", KV_TEST_XML_TOKENS_SCRIPT, folder_.path().string()})
                     .has_value();
        if (ready_) ::setenv("SOFTHSM2_CONF", (folder_.path() / "softhsm2.conf").c_str(), 1);
    }
    kora::test::TempFolder folder_;
    bool ready_ = false;
};

// Adds a scratch folder per test and the shared tokens to ComponentOnCard. Every test starts on
// the RSA token's slot.
class XmlSignature : public kora::test::ComponentOnCard<> {
protected:
    static void SetUpTestSuite() {
        // No desktop: a PIN window cannot be shown here (5001).
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        // The tokens are made before the base suite set-up runs, so SOFTHSM2_CONF is already set
        // when it does.
        tokens_ = XmlTokens::get();
        ComponentOnCard::SetUpTestSuite();
    }

    void SetUp() override {
        // A failed token script stops each test here, not in a later call.
        ASSERT_NE(tokens_, nullptr) << "the XML tokens could not be made";
        ComponentOnCard::SetUp();
        // The base set-up may skip the test or fail fatally. In either case no slot is chosen.
        if (IsSkipped() || HasFatalFailure()) return;
        // Tests that need the EC key choose it again themselves.
        ASSERT_TRUE(useKey(*crypt_, Key::rsa));
    }

    // Chooses the slot of the token whose one certificate is the key's.
    bool useKey(Crypt& object, Key key) {
        // The predicate accepts only a slot whose PEM text equals the certificate file byte for
        // byte.
        const std::string wanted = readFile(tokens_->pki(key == Key::rsa ? "sign.pem" : "ec.pem"));
        return chooseSlot(object, 0, [&](const std::string& pems) { return pems == wanted; });
    }

    // GPKI_XMLSignTemplate of a UTF-8 text; empty with the code in lastError on failure.
    std::string signText(const std::string& document, const std::string& signId = "sig") {
        BStr signedXml;
        // The call's status is not checked here. Callers read lastError afterwards.
        crypt_->GPKI_XMLSignTemplate(text(kPin).get(), text(document).get(), text(signId).get(), 0, signedXml.put());
        return signedXml.null() ? std::string() : utf8(signedXml.get());
    }
    std::string calcDigest(const std::string& document) {
        BStr digested;
        // The sign id is always "sig". A null output gives an empty string.
        crypt_->GPKI_XMLCalcTemplateDigest(text(document).get(), text("sig").get(), digested.put());
        return digested.null() ? std::string() : utf8(digested.get());
    }

    // xmlsec1 --verify of the signed bytes, trusting only the test root. idElement names
    // the element whose Id attribute a "#" reference points at; urlMap maps a file URI.
    ::testing::AssertionResult verifies(const std::string& signedBytes, const std::string& idElement = "",
                                        const std::pair<std::string, std::string>& urlMap = {}) {
        // Each call overwrites the same scratch file.
        const fs::path file = scratch_.path() / "signed.xml";
        kora::test::writeFile(file, signedBytes);
        std::vector<std::string> arguments = {"xmlsec1", "--verify", "--trusted-pem", tokens_->pki("root.pem")};
        if (!idElement.empty()) arguments.insert(arguments.end(), {"--id-attr:Id", idElement});
        if (!urlMap.first.empty()) arguments.insert(arguments.end(), {"--url-map:" + urlMap.first, urlMap.second});
        arguments.push_back(file.string());
        const auto run = kora::platform::runAndCaptureAll(arguments);
        // Only exit code 0 counts. On failure, the message holds xmlsec1's output followed by the
        // signed document.
        if (run.exitCode == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << run.output << "\n" << signedBytes;
    }

    kora::test::TempFolder scratch_;

    static inline const XmlTokens* tokens_ = nullptr;
};

// These are edit pairs, not algorithm pairs. Each replaces the template's SHA-256 digest URI with
// SHA-1 or SHA-512, to go with the matching signature-method edit in the same case.
const std::pair<std::string, std::string> kSha1{"http://www.w3.org/2001/04/xmlenc#sha256",
                                                "http://www.w3.org/2000/09/xmldsig#sha1"};
const std::pair<std::string, std::string> kSha512{"http://www.w3.org/2001/04/xmlenc#sha256",
                                                  "http://www.w3.org/2001/04/xmlenc#sha512"};
const std::string kRsaSha256 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";

// Each case picks its key, signs an edited fixture, and needs lastError kOk and a passing xmlsec1
// verify. The EC case swaps the signature method to ecdsa-sha256.
TEST_F(XmlSignature, signedTemplatesVerifyWithAnIndependentVerifier) {
    struct Case {
        const char* file;
        Edits edits;
        const char* idElement;
        // Cases use the RSA key unless they name another.
        Key key = Key::rsa;
    };
    const Case cases[] = {
        {"enveloped.xml", {}, ""},
        {"enveloped.xml", {{kRsaSha256, "http://www.w3.org/2000/09/xmldsig#rsa-sha1"}, kSha1}, ""},
        {"enveloped.xml", {{kRsaSha256, "http://www.w3.org/2001/04/xmldsig-more#rsa-sha512"}, kSha512}, ""},
        {"enveloped.xml", {{"\n", "\r\n"}}, ""},
        {"id-reference.xml", {}, "Data"},
        {"xpointer.xml", {}, "Data"},
        {"manifest.xml", {}, "Data"},
        {"lowercase-id.xml", {}, ""},
        {"prefixed.xml", {}, ""},
        {"doctype.xml", {}, ""},
        {"no-declaration.xml", {}, ""},
        {"exclusive.xml", {}, "urn:example:invoice:Data"},
        {"enveloped.xml", {{kRsaSha256, "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256"}}, "", Key::ec},
    };
    for (const auto& c : cases) {
        // The trace names the file and the target text of the first edit, so a failing edited case
        // can be told apart from the plain one.
        SCOPED_TRACE(std::string(c.file) + (c.edits.empty() ? "" : " edited: " + c.edits.front().second));
        ASSERT_TRUE(useKey(*crypt_, c.key));
        // The edits are made before signing, so the signature and digest method URIs of the case
        // are the ones signed.
        const std::string signedXml = signText(fixture(c.file, c.edits));
        ASSERT_EQ(lastError(*crypt_), kOk);
        EXPECT_TRUE(verifies(signedXml, c.idElement));
        // Values on one line; the certificate in lines of 64 characters.
        const std::string lf = edited(signedXml, {{"\r\n", "\n"}});
        EXPECT_EQ(between(lf, "SignatureValue>", "<").find('\n'), std::string::npos);
        EXPECT_EQ(between(lf, "DigestValue>", "<").find('\n'), std::string::npos);
        // 64 means the certificate's first line is exactly 64 characters long before its line
        // break.
        EXPECT_EQ(between(lf, "X509Certificate>", "<").find('\n'), 64u);
    }
}

TEST_F(XmlSignature, outputKeepsTheDoctypeAndTheLineBreaksOfTheTemplate) {
    const std::string signedXml = signText(fixture("doctype.xml"));
    ASSERT_EQ(lastError(*crypt_), kOk);
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // rfind with position 0 matches only at the start, so the signed text must open with the
    // declaration followed by the template's DOCTYPE.
    EXPECT_EQ(signedXml.rfind(declaration + "<!DOCTYPE Invoice [\n  <!ELEMENT Invoice ANY>", 0), 0u) << signedXml;

    const std::string crlf = signText(fixture("enveloped.xml", {{"\n", "\r\n"}}));
    ASSERT_EQ(lastError(*crypt_), kOk);
    EXPECT_NE(crlf.find("\r\n"), std::string::npos);
    // Removing every CR LF must leave no LF at all. That means every line break of a CRLF template
    // stays CR LF in the output.
    EXPECT_EQ(edited(crlf, {{"\r\n", ""}}).find('\n'), std::string::npos) << "a bare LF is left";
}

TEST_F(XmlSignature, enveloppedReferenceDigestsTheDocumentWithoutSignatureWithOrWithoutTheTransform) {
    // Decodes the digested template and takes the text of its first DigestValue.
    const auto digestOf = [&](const char* file) {
        Bytes bytes;
        EXPECT_EQ(base64DecodeArmoured(calcDigest(fixture(file)), "", bytes), kOk) << file;
        return between(std::string(bytes.begin(), bytes.end()), "<DigestValue>", "</DigestValue>");
    };
    const std::string listed = digestOf("enveloped.xml");
    EXPECT_FALSE(listed.empty());
    EXPECT_EQ(digestOf("enveloped-without-transform.xml"), listed);
}

TEST_F(XmlSignature, oneChangedByteInASignedDocumentFailsVerification) {
    const std::string signedXml = signText(fixture("enveloped.xml"));
    ASSERT_TRUE(verifies(signedXml));
    // One letter of document text outside the signature is changed. Verification must then fail.
    EXPECT_FALSE(verifies(edited(signedXml, {{"Stamps", "Stampz"}})));
}

// Each case needs its code in lastError and a null output.
TEST_F(XmlSignature, refusedTemplatesGiveTheirCodeAndNoDocument) {
    struct Case {
        const char* file;
        Edits edits;
        const char* signId;
        int code;
        Key key = Key::rsa;
    };
    // The last case signs with the EC key under the template's RSA signature method, and gives
    // kUnknownSignatureMethod.
    const Case cases[] = {
        {"xpath-transform.xml", {}, "sig", kNotSupported},
        {"enveloped.xml", {{"http://www.w3.org/TR/2001/REC-xml-c14n-20010315", "urn:example:c14n"}}, "sig",
         kUnknownCanonicalization},
        {"enveloped.xml", {{kRsaSha256, "urn:example:rsa-sha3"}}, "sig", kUnknownSignatureMethod},
        {"enveloped.xml", {{"http://www.w3.org/2001/04/xmlenc#sha256", "urn:example:sha3"}}, "sig",
         kUnknownDigestMethod},
        {"enveloped.xml", {{"<Reference URI=\"\">", "<Reference URI=\"\" Type=\"urn:x\">"}}, "sig",
         kNotSupported},
        {"enveloped.xml", {}, "nosuch", kNoSuchElement},
        {"enveloped.xml", {}, "", kBadArgument},
        {"id-reference.xml", {{"URI=\"#data\"", "URI=\"#elsewhere\""}}, "sig", kNoSuchElement},
        {"enveloped.xml", {{"<SignatureValue></SignatureValue>", ""}}, "sig", kNoSignatureValue},
        {"file-reference.xml", {}, "sig", kReferenceNotFound},
        {"entity.xml", {}, "sig", kXmlFailure},
        {"enveloped.xml", {{"</Invoice>", ""}}, "sig", kXmlFailure},
        // The sign id is compared, never put into a query.
        {"enveloped.xml", {}, "sig\"] | //*[@Id=\"sig", kNoSuchElement},
        {"enveloped.xml", {}, "sig", kUnknownSignatureMethod, Key::ec},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.code));
        ASSERT_TRUE(useKey(*crypt_, c.key));
        BStr signedXml;
        crypt_->GPKI_XMLSignTemplate(text(kPin).get(), text(fixture(c.file, c.edits)).get(), text(c.signId).get(),
                                     0, signedXml.put());
        EXPECT_EQ(lastError(*crypt_), c.code);
        EXPECT_TRUE(signedXml.null());
    }
}

// With an empty PIN the XML methods log in through the card session: the card is reached
// first, so without a reader its code comes back, not that of a window that cannot be
// shown here (5001).
TEST_F(XmlSignature, emptyPinWithoutAReaderGivesTheCardsCodeBeforeAnyWindow) {
    // The digested template is made first, while the fixture's pcscd runs, so the digest forms get
    // valid input after the restart.
    const std::string digested = calcDigest(fixture("enveloped.xml"));
    ASSERT_EQ(lastError(*crypt_), kOk);
    const fs::path out = scratch_.path() / "signed.xml";
    pcscd_->stop();
    pcscdStarted_ = false;
    // pcscd is restarted with start(false). Every form below must then answer the no-reader code.
    ASSERT_EQ(pcscd_->start(false), kora::test::VirtualPcscd::Start::started);
    // Each flag value goes through all five forms.
    for (const LONG flags : {0, 0x40}) {
        SCOPED_TRACE(flags);
        const BStr pin = text("");
        const BStr xml = text(fixture("enveloped.xml"));
        const BStr file = text((kFixtures / "enveloped.xml").string());
        const BStr base64 = text(digested);
        const BStr id = text("sig");
        const BStr outPath = text(out.string());
        BStr signedXml;
        INT rtn = -1;
        crypt_->GPKI_XMLSignTemplate(pin.get(), xml.get(), id.get(), flags, signedXml.put());
        EXPECT_EQ(lastError(*crypt_), kNoCardReader);
        crypt_->GPKI_XMLSignTemplateFile(pin.get(), file.get(), id.get(), flags, signedXml.put());
        EXPECT_EQ(lastError(*crypt_), kNoCardReader);
        crypt_->GPKI_XMLSignTemplateDigest(pin.get(), base64.get(), id.get(), flags, signedXml.put());
        EXPECT_EQ(lastError(*crypt_), kNoCardReader);
        EXPECT_TRUE(signedXml.null());
        crypt_->GPKI_XMLSignTemplateFile2File(pin.get(), file.get(), outPath.get(), id.get(), flags, &rtn);
        EXPECT_EQ(rtn, kNoCardReader);
        crypt_->GPKI_XMLSignTemplateDigest2File(pin.get(), base64.get(), outPath.get(), id.get(), flags, &rtn);
        EXPECT_EQ(rtn, kNoCardReader);
        // Neither file form may leave an output file behind.
        EXPECT_FALSE(fs::exists(out));
    }
    pcscd_->stop(); // the next test starts the fixture's pcscd again
}

// Signing in two steps, digest and then GPKI_XMLSignTemplateDigest, must give the same text as one
// call. The file form must write the same bytes.
TEST_F(XmlSignature, digestThenSignGivesTheSameDocumentAsOneCall) {
    const std::string document = fixture("manifest.xml");
    const std::string oneCall = signText(document);
    ASSERT_EQ(lastError(*crypt_), kOk);

    const std::string digested = calcDigest(document);
    ASSERT_EQ(lastError(*crypt_), kOk);
    BStr twoPhases;
    crypt_->GPKI_XMLSignTemplateDigest(text(kPin).get(), text(digested).get(), text("sig").get(), 0, twoPhases.put());
    ASSERT_EQ(lastError(*crypt_), kOk);
    EXPECT_EQ(utf8(twoPhases.get()), oneCall);

    const fs::path out = scratch_.path() / "two-phases.xml";
    INT rtn = -1;
    crypt_->GPKI_XMLSignTemplateDigest2File(text(kPin).get(), text(digested).get(), text(out.string()).get(),
                                            text("sig").get(), 0, &rtn);
    ASSERT_EQ(rtn, kOk);
    EXPECT_EQ(readFile(out), oneCall);
}

TEST_F(XmlSignature, keptSessionSignsTextDigestAndFileForms) {
    BStr signedXml;
    crypt_->GPKI_XMLSignTemplateUpdate(text(fixture("enveloped.xml")).get(), text("sig").get(), 0, signedXml.put());
    // Before GPKI_SignInit there is no kept session, so the update form gives kNoKeptSession and
    // no document.
    EXPECT_EQ(lastError(*crypt_), kNoKeptSession);
    EXPECT_TRUE(signedXml.null());

    LONG rtn = -1;
    crypt_->GPKI_SignInit(text(kPin).get(), 0, &rtn);
    ASSERT_EQ(rtn, kOk);
    crypt_->GPKI_XMLSignTemplateUpdate(text(fixture("enveloped.xml")).get(), text("sig").get(), 0, signedXml.put());
    ASSERT_EQ(lastError(*crypt_), kOk);
    // After GPKI_SignInit, each update form signs with no PIN argument, and each result must pass
    // xmlsec1.
    EXPECT_TRUE(verifies(utf8(signedXml.get())));

    crypt_->GPKI_XMLSignTemplateDigestUpdate(text(calcDigest(fixture("prefixed.xml"))).get(), text("sig").get(), 0,
                                             signedXml.put());
    ASSERT_EQ(lastError(*crypt_), kOk);
    EXPECT_TRUE(verifies(utf8(signedXml.get())));

    crypt_->GPKI_XMLSignTemplateFileUpdate(text((kFixtures / "id-reference.xml").string()).get(), text("sig").get(),
                                           0, signedXml.put());
    ASSERT_EQ(lastError(*crypt_), kOk);
    EXPECT_TRUE(verifies(utf8(signedXml.get()), "Data"));
    // GPKI_SignFinal ends the kept session, and its status is not checked.
    crypt_->GPKI_SignFinal(0, &rtn);
}

// The reference folders are given as one comma-separated list with an empty entry between them.
// attachment.txt exists only in the second folder.
TEST_F(XmlSignature, fileReferencesAreFoundInTheReferenceFoldersInOrder) {
    const fs::path first = scratch_.path() / "first";
    const fs::path second = scratch_.path() / "second";
    fs::create_directories(first);
    fs::create_directories(second);
    fs::copy_file(kFixtures / "attachment.txt", second / "attachment.txt");
    crypt_->SetXMLReferenceDirs(text(first.string() + ",," + second.string()).get());
    // Setting the folders is checked on its own, before any signing.
    ASSERT_EQ(lastError(*crypt_), kOk);
    const std::string signedXml = signText(fixture("file-reference.xml"));
    ASSERT_EQ(lastError(*crypt_), kOk);
    // The URL map points xmlsec1 at the second folder's copy, the one the reference should have
    // been read from.
    EXPECT_TRUE(verifies(signedXml, "", {"attachment.txt", (second / "attachment.txt").string()}));

    // A FIFO or a folder of that name in the first folder is not the file: the second
    // folder's is used, and nothing waits for a writer.
    ASSERT_EQ(::mkfifo((first / "attachment.txt").c_str(), 0600), 0);
    EXPECT_EQ(signText(fixture("file-reference.xml")), signedXml);
    fs::remove(second / "attachment.txt");
    fs::create_directories(second / "attachment.txt");
    // Once the second folder also holds a folder of that name, no regular file is left, and the
    // reference is not found.
    signText(fixture("file-reference.xml"));
    EXPECT_EQ(lastError(*crypt_), kReferenceNotFound);
}

TEST_F(XmlSignature, fileMethodsFindReferencesBesideTheirInput) {
    const fs::path folder = scratch_.path() / "beside";
    fs::create_directories(folder);
    // The template is copied next to its attachment, so the relative reference resolves beside the
    // input file.
    fs::copy_file(kFixtures / "file-reference.xml", folder / "template.xml");
    fs::copy_file(kFixtures / "attachment.txt", folder / "attachment.txt");
    BStr signedXml;
    crypt_->GPKI_XMLSignTemplateFile(text(kPin).get(), text((folder / "template.xml").string()).get(),
                                     text("sig").get(), 0, signedXml.put());
    ASSERT_EQ(lastError(*crypt_), kOk);
    EXPECT_TRUE(verifies(utf8(signedXml.get()), "", {"attachment.txt", (folder / "attachment.txt").string()}));

    // The digest-only form reads files the same way and needs no card.
    BStr digested;
    crypt_->GPKI_XMLCalcTemplateFileDigest(text((folder / "template.xml").string()).get(), text("sig").get(),
                                           digested.put());
    EXPECT_EQ(lastError(*crypt_), kOk);
}

// file-reference.xml with its one Reference replaced by one per URI.
const std::string kFileReference = "<Reference URI=\"attachment.txt\"><DigestMethod "
                                   "Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><DigestValue></DigestValue>"
                                   "</Reference>";
// Builds file-reference.xml with one Reference per URI, in order. Each is a copy of kFileReference
// with its URI replaced, and duplicates are kept.
std::string referencing(const std::vector<std::string>& uris) {
    std::string references;
    for (const auto& uri : uris) references += edited(kFileReference, {{"attachment.txt", uri}});
    return fixture("file-reference.xml", {{kFileReference, references}});
}

TEST_F(XmlSignature, onlyRegularFilesOfOrdinaryFileSystemsAreReadAsReferencesOrTemplates) {
    const fs::path fifo = scratch_.path() / "fifo"; // no writer: a plain open would wait
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // One link points at a fixture and one at a kernel file. The cases show that the link target,
    // not the link, decides.
    fs::create_symlink(kFixtures / "attachment.txt", scratch_.path() / "link-to-attachment.txt");
    fs::create_symlink("/proc/self/environ", scratch_.path() / "link-to-environ");
    // 2 x 129 MB (sparse) is more than one signature may read, once is not.
    const fs::path large = scratch_.path() / "large.bin";
    std::ofstream(large).close();
    // resize_file makes a sparse file of 129 × 1048576 = 135266304 bytes that takes almost no disk
    // space.
    fs::resize_file(large, 129u * 1024u * 1024u);
    struct Case {
        std::vector<std::string> references;
        int code;
    };
    const Case cases[] = {
        {{"/proc/self/environ"}, kReferenceNotFound},
        {{(scratch_.path() / "link-to-environ").string()}, kReferenceNotFound},
        {{fifo.string()}, kReferenceNotFound},
        {{"/dev/zero"}, kReferenceNotFound},
        {{scratch_.path().string()}, kReferenceNotFound},
        {{"/sys/devices/system/cpu/online"}, kReferenceNotFound},
        {{(scratch_.path() / "link-to-attachment.txt").string()}, kOk},
        {{large.string()}, kOk},
        {{large.string(), large.string()}, kReferenceNotFound},
    };
    for (const auto& c : cases) {
        const std::string& first = c.references.front();
        // The sysfs case is skipped where that path does not exist.
        if (first.starts_with("/sys/") && !fs::exists(first)) continue; // no sysfs here
        SCOPED_TRACE(first + " x" + std::to_string(c.references.size()));
        // As a reference: the digest-only method needs no PIN and must tell nothing.
        EXPECT_EQ(calcDigest(referencing(c.references)).empty(), c.code != kOk);
        EXPECT_EQ(lastError(*crypt_), c.code);
        // Only single refused paths are also tried as the template itself. Accepted and doubled
        // cases stop here.
        if (c.references.size() > 1 || c.code == kOk) continue;
        // As the template itself.
        BStr digested;
        crypt_->GPKI_XMLCalcTemplateFileDigest(text(first).get(), text("sig").get(), digested.put());
        EXPECT_EQ(lastError(*crypt_), kReferenceNotFound);
        EXPECT_TRUE(digested.null());
    }
}

TEST_F(XmlSignature, aSignatureHasAtMost256References) {
    // Every reference points at the same attachment. 256 give kOk and 257 give kBadArgument.
    for (const auto& [count, code] : {std::pair<std::size_t, int>{256, kOk}, {257, kBadArgument}}) {
        calcDigest(referencing(std::vector<std::string>(count, (kFixtures / "attachment.txt").string())));
        EXPECT_EQ(lastError(*crypt_), code) << count << " references";
    }
}

TEST_F(XmlSignature, big5DocumentIsSignedInItsOwnCodePage) {
    const fs::path out = scratch_.path() / "big5-signed.xml";
    INT rtn = -1;
    crypt_->GPKI_XMLSignTemplateFile2File(text(kPin).get(), text((kFixtures / "big5.xml").string()).get(),
                                          text(out.string()).get(), text("sig").get(), 0, &rtn);
    ASSERT_EQ(rtn, kOk);
    const std::string signedBytes = readFile(out);
    EXPECT_TRUE(verifies(signedBytes));
    // convertCodePage from 65001 (UTF-8) to 950 (Big5) gives the bytes the buyer's name must have
    // in the written file.
    const auto buyer = kora::platform::convertCodePage("臺北市政府", 65001, 950);
    ASSERT_TRUE(buyer);
    EXPECT_NE(signedBytes.find(*buyer), std::string::npos);

    // As text, the same document comes back as Unicode text.
    BStr signedXml;
    crypt_->GPKI_XMLSignTemplateFile(text(kPin).get(), text((kFixtures / "big5.xml").string()).get(),
                                     text("sig").get(), 0, signedXml.put());
    ASSERT_EQ(lastError(*crypt_), kOk);
    // The text form returns the same name as Unicode text.
    EXPECT_NE(utf8(signedXml.get()).find("<Buyer>臺北市政府</Buyer>"), std::string::npos);
}

TEST_F(XmlSignature, fileFormsRefuseMissingInputAndUnwritableOutputWithoutLeavingAFile) {
    const fs::path folder = scratch_.path() / "out";
    fs::create_directories(folder / "a-folder");
    struct Case {
        fs::path in;
        fs::path out;
        int code;
    };
    const Case cases[] = {
        {kFixtures / "missing.xml", folder / "signed.xml", kReferenceNotFound},
        {kFixtures, folder / "signed.xml", kReferenceNotFound},
        {kFixtures / "enveloped.xml", folder / "a-folder", kOutputNotWritable},
        {kFixtures / "enveloped.xml", folder / "no-such-folder" / "signed.xml", kOutputNotWritable},
        {kFixtures / "xpath-transform.xml", folder / "signed.xml", kNotSupported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.string() + " -> " + c.out.string());
        INT rtn = -1;
        crypt_->GPKI_XMLSignTemplateFile2File(text(kPin).get(), text(c.in.string()).get(), text(c.out.string()).get(),
                                              text("sig").get(), 0, &rtn);
        EXPECT_EQ(rtn, c.code);
        EXPECT_EQ(lastError(*crypt_), c.code);
        // After each case the output folder must hold only a-folder, so no failed call leaves any
        // file there.
        std::vector<fs::path> left;
        for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename());
        EXPECT_EQ(left, std::vector<fs::path>{"a-folder"});
    }
}

} // namespace
