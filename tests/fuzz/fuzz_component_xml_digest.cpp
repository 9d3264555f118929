// The digest phase of GPKI_XMLCalcTemplateDigest over arbitrary template bytes: every
// input ends with one of the method's codes, never a crash or a hang, and a document it
// digests reads back as a template with the same signature.
#include <string>
#include <string_view>

#include "FuzzSeeds.h"
#include "XmlFuzzCodes.h"
#include "LxXML/XmlCodes.h"
#include "LxXML/XmlFiles.h"
#include "LxXML/XmlTemplate.h"
#include "component/ComponentCodes.h"

using namespace kora;
using kora::fuzz::isXmlCode;

// Any step may stop the input with one of the listed codes. Only a template that loads, digests
// and serialises must also reload. The "sig" id matches the Id or id attribute on each seed's
// Signature.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    xml::XmlSource source;
    int code = xml::xmlSourceFromBytes(bytes, source);
    KV_FUZZ_CHECK(isXmlCode(code));
    if (code != component::kOk) return 0;
    xml::XmlTemplate document;
    code = document.load(source, "sig");
    xml::XmlFileReader files;
    // Digests are computed only after a successful load, so `code` carries whichever of the two
    // steps failed.
    if (code == component::kOk) code = document.calcDigests({}, files);
    KV_FUZZ_CHECK(isXmlCode(code));
    if (code != component::kOk) return 0;
    std::string digested;
    // A digested document must serialise to non-empty text, and that text must load again as a
    // template with the same signature id.
    KV_FUZZ_CHECK(document.serialise(digested) == component::kOk && !digested.empty());
    xml::XmlTemplate again;
    KV_FUZZ_CHECK(again.load(xml::xmlSourceFromText(digested), "sig") == component::kOk);
    return 0;
}

// Three templates cover three different paths. The first has an enveloped-signature reference with
// an empty URI. The second has a DOCTYPE, a comment, prefixed elements, exclusive canonicalisation
// and an xpointer id reference. The third is declared in big5 and has a Manifest whose reference
// names a file.
std::vector<std::string> fuzzSeedInputs() {
    const std::string signedInfo =
        "<SignedInfo><CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
        "<SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>";
    const std::string digest = "<DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><DigestValue/>";
    const std::string tail = "</SignedInfo><SignatureValue/><KeyInfo/></Signature>";
    const std::string ns = "xmlns=\"http://www.w3.org/2000/09/xmldsig#\"";
    return {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a x=\"1\">t<Signature " + ns + " Id=\"sig\">" + signedInfo +
            "<Reference URI=\"\"><Transforms><Transform "
            "Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/></Transforms>" +
            digest + "</Reference>" + tail + "</a>\n",
        "<!DOCTYPE a [<!ELEMENT a ANY>]>\r\n<a><b Id=\"d\"><!--c--></b><ds:Signature "
        "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" id=\"sig\"><ds:SignedInfo>"
        "<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/>"
        "<ds:SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256\"/>"
        "<ds:Reference URI=\"#xpointer(id('d'))\"><ds:DigestMethod "
        "Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/><ds:DigestValue/></ds:Reference>"
        "</ds:SignedInfo><ds:SignatureValue/></ds:Signature></a>",
        "<?xml version=\"1.0\" encoding=\"big5\"?><a><Signature " + ns + " Id=\"sig\">" + signedInfo +
            "<Reference URI=\"#m\" Type=\"http://www.w3.org/2000/09/xmldsig#Manifest\">" + digest + "</Reference>" +
            "</SignedInfo><SignatureValue/><Object><Manifest Id=\"m\"><Reference URI=\"missing.txt\">" + digest +
            "</Reference></Manifest></Object></Signature></a>",
    };
}
