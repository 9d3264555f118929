// The signing phase of an XML template over arbitrary template text: the Signature found
// by its id, SignedInfo canonicalised in the form its CanonicalizationMethod names,
// signed with a software EC key, the signature and the certificate written into the
// document. Every input ends with one of the codes, never a crash or a hang, and a signed
// document reads back as a template.
#include <stdexcept>
#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "CertificateBuilder.h"
#include "FuzzSeeds.h"
#include "XmlFuzzCodes.h"
#include "LxXML/XmlCodes.h"
#include "LxXML/XmlTemplate.h"
#include "component/ComponentCodes.h"

using namespace kora;
using kora::fuzz::isXmlCode;

namespace {

// Signs with the key held by the test::CertificateBuilder and reports that builder's DER
// certificate. builder_ is declared before certificate_, so it is constructed first and
// certificate_ can copy builder_.der() in the initialiser list; swapping the two declarations
// would read an unbuilt builder.
class SoftwareSigner final : public xml::XmlSigner {
public:
    SoftwareSigner() : certificate_(builder_.der()) {}
    std::span<const std::uint8_t> certificate() const override { return certificate_; }
    int sign(int hashSelector, std::span<const std::uint8_t> data, xml::Bytes& signature) override {
        // Maps the selector to a digest: 0 gives SHA-1, 1 MD5, 5 SHA-384, 6 SHA-512, and every
        // other value (2, 7 or -1, for example) falls through to SHA-256.
        const EVP_MD* digest = hashSelector == 0   ? EVP_sha1()
                               : hashSelector == 1 ? EVP_md5()
                               : hashSelector == 5 ? EVP_sha384()
                               : hashSelector == 6 ? EVP_sha512()
                                                   : EVP_sha256();
        const std::unique_ptr<EVP_MD_CTX, Free<EVP_MD_CTX_free>> context(EVP_MD_CTX_new());
        std::size_t length = 0;
        // The first EVP_DigestSign, with a null buffer, only reports an upper bound for the
        // signature length. A failure to make the context, to initialise it or to size the
        // signature is reported as kOutOfMemory.
        if (!context || EVP_DigestSignInit(context.get(), nullptr, digest, nullptr, builder_.key()) != 1 ||
            EVP_DigestSign(context.get(), nullptr, &length, data.data(), data.size()) != 1)
            return component::kOutOfMemory;
        signature.resize(length);
        if (EVP_DigestSign(context.get(), signature.data(), &length, data.data(), data.size()) != 1)
            return component::kOutOfMemory;
        // The second call sets length to the bytes it actually wrote, which can be fewer than the
        // bound, so the vector is trimmed again.
        signature.resize(length);
        return component::kOk;
    }

private:
    test::CertificateBuilder builder_;
    std::vector<std::uint8_t> certificate_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Static, so the key and certificate are built once per process and shared by every input
    // rather than regenerated on each run.
    static SoftwareSigner signer;
    const std::string text(reinterpret_cast<const char*>(data), size);
    xml::XmlTemplate document;
    // The Signature is looked up by the id "sig", and signing runs only after a successful load.
    // The check accepts any code in the XML set, whether success or failure.
    int code = document.load(xml::xmlSourceFromText(text), "sig");
    if (code == component::kOk) code = document.sign(signer);
    KV_FUZZ_CHECK(isXmlCode(code));
    // Only a signed document goes further: it must serialise to non-empty text that loads again
    // under the same id.
    if (code != component::kOk) return 0;
    std::string signedText;
    KV_FUZZ_CHECK(document.serialise(signedText) == component::kOk && !signedText.empty());
    xml::XmlTemplate again;
    KV_FUZZ_CHECK(again.load(xml::xmlSourceFromText(signedText), "sig") == component::kOk);
    return 0;
}

std::vector<std::string> fuzzSeedInputs() {
    const std::string ns = "xmlns=\"http://www.w3.org/2000/09/xmldsig#\"";
    const std::string reference =
        "<Reference URI=\"\"><DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/>"
        "<DigestValue>AAAA</DigestValue></Reference>";
    // Builds a document whose Signature, in the default dsig namespace, has Id "sig". canonical
    // becomes the CanonicalizationMethod Algorithm, extra is placed inside that element, and
    // method becomes the SignatureMethod Algorithm.
    const auto document = [&](const std::string& canonical, const std::string& method, const std::string& extra) {
        return "<doc a=\"1\"><Signature " + ns + " Id=\"sig\"><SignedInfo><CanonicalizationMethod Algorithm=\"" +
               canonical + "\">" + extra + "</CanonicalizationMethod><SignatureMethod Algorithm=\"" + method +
               "\"/>" + reference + "</SignedInfo><SignatureValue/><KeyInfo/></Signature></doc>";
    };
    // The fourth seed differs from the built ones: it has a p: prefix, a lower-case id, no
    // Reference or KeyInfo, and existing SignatureValue text. It also adds an XML declaration, a
    // comment and a trailing CRLF.
    return {
        document("http://www.w3.org/TR/2001/REC-xml-c14n-20010315",
                 "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256", ""),
        document("http://www.w3.org/2001/10/xml-exc-c14n#WithComments",
                 "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha384",
                 "<InclusiveNamespaces xmlns=\"http://www.w3.org/2001/10/xml-exc-c14n#\" PrefixList=\"a b #default\"/>"),
        document("http://www.w3.org/2006/12/xml-c14n11", "http://www.w3.org/2000/09/xmldsig#rsa-sha1", ""),
        "<?xml version=\"1.0\"?>\n<!-- c --><x xmlns:p=\"urn:p\"><p:Signature xmlns:p=\"http://www.w3.org/2000/09/"
        "xmldsig#\" id=\"sig\"><p:SignedInfo><p:CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/"
        "REC-xml-c14n-20010315#WithComments\"/><p:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/"
        "xmldsig-more#ecdsa-sha512\"/></p:SignedInfo><p:SignatureValue>old</p:SignatureValue></p:Signature></x>\r\n",
    };
}
