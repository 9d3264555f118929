/*
 * Holds one signing job across four calls. load parses the source, finds the element with the sign
 * id and reads its Signature parts. calcDigests fills the Manifest and SignedInfo digests, sign
 * writes SignatureValue and KeyInfo, and serialise puts the prologue back and writes the document.
 * The calls must come in that order, and all of them share one State whose parts point into its
 * document. Free functions convert between the declared code page and UTF-8 around these calls.
 */
#include "LxXML/XmlTemplate.h"

#include "LxXML/XmlCodes.h"
#include "XmlPrologue.h"
#include "XmlReferences.h"
#include "XmlSignatureParts.h"
#include "XmlSignatureValue.h"
#include "XmlTree.h"
#include "component/ComponentCodes.h"
#include "component/ComponentLog.h"
#include "platform/CodePage.h"

namespace kora::xml {

struct XmlTemplate::State {
    Prologue prologue;
    XmlDocPtr doc;
    SignatureParts parts;
    // Holds the source text's size, which is used to size the output buffer.
    std::size_t sourceSize = 0;
};

XmlSource xmlSourceFromText(std::string text) {
    XmlSource source;
    // Only the code page is read here, and the text is stored as given, without conversion.
    source.codePage = codePageOfDeclaration(text);
    source.text = std::move(text);
    return source;
}

int xmlSourceFromBytes(std::string_view bytes, XmlSource& source) {
    source.codePage = codePageOfDeclaration(bytes);
    // A UTF-8 declaration, or no declaration, keeps the bytes as they are. encoding="GB2312"
    // converts from GBK, and any other named encoding converts from Big5.
    if (source.codePage == platform::kCodePageUtf8) {
        source.text.assign(bytes);
        return component::kOk;
    }
    auto utf8 = platform::convertCodePage(bytes, source.codePage, platform::kCodePageUtf8);
    if (!utf8) {
        LX_LOG_ERROR("the document is not text of code page %d", source.codePage);
        return component::kOutOfMemory;
    }
    source.text = std::move(*utf8);
    return component::kOk;
}

int xmlBytesInCodePage(std::string_view utf8, int codePage, std::string& bytes) {
    if (codePage == platform::kCodePageUtf8) {
        bytes.assign(utf8);
        return component::kOk;
    }
    auto converted = platform::convertCodePage(utf8, platform::kCodePageUtf8, codePage);
    if (!converted) {
        LX_LOG_ERROR("the signed document does not convert to code page %d", codePage);
        return component::kOutOfMemory;
    }
    bytes = std::move(*converted);
    return component::kOk;
}

XmlTemplate::XmlTemplate() : state_(std::make_unique<State>()) {}
XmlTemplate::~XmlTemplate() = default;

int XmlTemplate::load(const XmlSource& source, std::string_view signId) {
    // Each load starts a fresh State, which drops any earlier document and parts.
    state_ = std::make_unique<State>();
    state_->sourceSize = source.text.size();
    ElementsWithId ids{signId};
    if (const int code = parseWithPrologue(source.text, state_->prologue, state_->doc, &ids); code != component::kOk)
        return code;
    xmlNode* signature = ids.byId != nullptr ? ids.byId : ids.byLowerId;
    if (signature == nullptr) {
        LX_LOG_ERROR("no element with the sign id");
        return component::kNotFound;
    }
    return readSignatureParts(signature, state_->parts);
}

int XmlTemplate::calcDigests(const std::vector<std::string>& referenceDirs, XmlFileReader& files) {
    // Without a successfully parsed document, each later step returns kBadArgument.
    if (!state_->doc) return component::kBadArgument;
    // Manifests are digested first, so a SignedInfo reference whose data holds a Manifest digests
    // DigestValues that are already filled.
    for (const auto& manifest : state_->parts.manifests) {
        if (const int code = digestReferences(state_->doc.get(), state_->parts, manifest, referenceDirs, files);
            code != component::kOk)
            return code;
    }
    return digestReferences(state_->doc.get(), state_->parts, state_->parts.references, referenceDirs, files);
}

int XmlTemplate::sign(XmlSigner& signer) {
    if (!state_->doc) return component::kBadArgument;
    return writeSignatureValue(state_->doc.get(), state_->parts, signer);
}

int XmlTemplate::serialise(std::string& text) const {
    if (!state_->doc) return component::kBadArgument;
    // One buffer for the whole output, sized by the template (the signature adds little).
    std::string out;
    // For example, a 160000-byte template reserves 160000 + 10000 + 4096 = 174096 bytes.
    out.reserve(state_->sourceSize + state_->sourceSize / 16 + 4096);
    appendPrologue(state_->prologue, out);
    if (const int code = serialiseXml(state_->doc.get(), out, state_->sourceSize); code != component::kOk)
        return code;
    // The line-break change runs over the whole buffer, prologue included, and only when the
    // template used CR LF.
    useTemplateLineBreaks(state_->prologue, out);
    // text is left unchanged when any earlier step fails.
    text = std::move(out);
    return component::kOk;
}

} // namespace kora::xml
