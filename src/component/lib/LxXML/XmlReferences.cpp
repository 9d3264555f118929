/*
 * Computes each Reference's digest in three steps. resolve finds its data, which is the whole
 * document without the Signature, an element by id, or a file's octets. applyTransforms then works
 * on that data, and digestInto hashes the resulting octets into base64 text in DigestValue.
 * digestReferences runs the three steps per reference and stops at the first failure, so the
 * DigestValues of earlier references are already written by then.
 */
#include "XmlReferences.h"

#include <array>
#include <optional>
#include <string_view>

#include <openssl/evp.h>

#include "LxXCrypt/TextEncoding.h"
#include "LxXML/XmlCodes.h"
#include "LxXML/XmlFiles.h"
#include "LxXML/XmlTemplate.h"
#include "XmlAlgorithms.h"
#include "XmlTransforms.h"
#include "XmlTree.h"
#include "component/ComponentCodes.h"
#include "component/ComponentLog.h"

namespace kora::xml {
namespace {

// The name of "#name" or of the XPointer form xpointer(id("name")) (also with single
// quotes, with or without '#'); nothing for another URI.
std::optional<std::string_view> sameDocumentName(std::string_view uri, bool& xpointer) {
    // Examples: "#a1" gives "a1". "#xpointer(id('a1'))" and "xpointer(id(\"a1\"))" give "a1" and
    // set xpointer. "xpointer(id(''))", any other xpointer form and "doc.xml" give nothing.
    xpointer = false;
    if (uri.starts_with("#")) uri.remove_prefix(1);
    else if (!uri.starts_with("xpointer(")) return std::nullopt;
    for (const std::string_view quote : {"\"", "'"}) {
        const std::string open = std::string("xpointer(id(") + std::string(quote);
        const std::string close = std::string(quote) + "))";
        if (uri.starts_with(open) && uri.ends_with(close) && uri.size() > open.size() + close.size()) {
            xpointer = true;
            return uri.substr(open.size(), uri.size() - open.size() - close.size());
        }
    }
    if (uri.starts_with("xpointer(")) return std::nullopt;
    return uri;
}

xmlNode* elementWithId(xmlDoc* doc, std::string_view name) {
    // Because of this loop order, any element matched by "Id" is returned before one matched only
    // by "id" or "ID".
    for (const char* attribute : {"Id", "id", "ID"})
        if (xmlNode* found = findElementByAttribute(xmlDocGetRootElement(doc), attribute, name)) return found;
    return nullptr;
}

int resolve(xmlDoc* doc, const SignatureParts& parts, const Reference& reference,
            const std::vector<std::string>& referenceDirs, XmlFileReader& files, ReferenceData& data) {
    if (reference.uri.empty()) {
        // The whole document without the Signature, listed enveloped transform or not.
        data.excluded = parts.signature;
        return component::kOk;
    }
    bool xpointer = false;
    if (const auto name = sameDocumentName(reference.uri, xpointer)) {
        data.apex = elementWithId(doc, *name);
        // Comments are marked as kept only for the XPointer form, and a bare "#name" does not keep
        // them.
        data.keepsComments = xpointer;
        if (data.apex != nullptr) return component::kOk;
        LX_LOG_ERROR("no element for reference '%s'", reference.uri.c_str());
        return component::kNotFound;
    }
    // A file reference yields octets rather than a node set.
    data.isNodes = false;
    return files.readReference(reference.uri, referenceDirs, data.octets);
}

int digestInto(const Reference& reference, std::string_view octets) {
    // A missing digest row or digest function leaves md null, which fails like an EVP_Digest
    // error; the log then shows code 0 when there is no row.
    const EVP_MD* md = reference.digest != nullptr && reference.digest->digest ? reference.digest->digest() : nullptr;
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (md == nullptr || EVP_Digest(octets.data(), octets.size(), digest.data(), &length, md, nullptr) != 1) {
        LX_LOG_ERROR("EVP_Digest %d failed", reference.digest ? reference.digest->code : 0);
        return kXmlFailure;
    }
    // length is the algorithm's output size, for example 32 bytes for SHA-256, which gives 44
    // base64 characters on one line.
    return setText(reference.digestValue, component::base64EncodeSingleLine(std::span(digest.data(), length)));
}

} // namespace

int digestReferences(xmlDoc* doc, const SignatureParts& parts, const std::vector<Reference>& references,
                     const std::vector<std::string>& referenceDirs, XmlFileReader& files) {
    for (const auto& reference : references) {
        ReferenceData data;
        int code = resolve(doc, parts, reference, referenceDirs, files, data);
        if (code == component::kOk) code = applyTransforms(doc, parts, reference, data);
        if (code == component::kOk) code = digestInto(reference, data.octets);
        if (code != component::kOk) return code;
    }
    return component::kOk;
}

} // namespace kora::xml
