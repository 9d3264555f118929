/*
 * Reads a located Signature element into SignatureParts. Every child is looked up with the
 * Signature's own prefix, and each Algorithm URI is turned into a table row. Every Reference is
 * checked and collected, those of each Object's Manifest first and then those of SignedInfo. One
 * count caps the references across the whole Signature, and the first failing check ends the read
 * with its code. The parts keep xmlNode pointers into the document, so they stay usable only while
 * that document lives.
 */
#include "XmlSignatureParts.h"

#include <sstream>

#include "LxXML/XmlCodes.h"
#include "XmlAlgorithms.h"
#include "XmlTree.h"
#include "component/ComponentCodes.h"
#include "component/ComponentLog.h"

namespace kora::xml {
namespace {

// The PrefixList of an InclusiveNamespaces child (exclusive canonicalisation).
std::vector<std::string> inclusivePrefixes(xmlNode* method) {
    std::vector<std::string> prefixes;
    for (xmlNode* child = method->children; child; child = child->next) {
        // Children are matched by local name only, in any namespace, and the PrefixLists of
        // several such children are joined together.
        if (child->type != XML_ELEMENT_NODE || !xmlStrEqual(child->name, reinterpret_cast<const xmlChar*>("InclusiveNamespaces"))) continue;
        std::istringstream list(attributeOf(child, "PrefixList"));
        // The list is split on whitespace, so "ds  xs" gives {"ds", "xs"}.
        for (std::string prefix; list >> prefix;) prefixes.push_back(prefix);
    }
    return prefixes;
}

int algorithmOf(xmlNode* element, AlgorithmUse use, int unknownCode, const XmlAlgorithm*& row) {
    // On failure row is left null, so a caller never keeps a row from an earlier lookup.
    const std::string uri = attributeOf(element, "Algorithm");
    row = findAlgorithm(use, uri);
    if (row != nullptr) return component::kOk;
    LX_LOG_ERROR("unknown algorithm '%s'", uri.c_str());
    return unknownCode;
}

int readReference(const SignatureParts& parts, xmlNode* element, Reference& reference) {
    reference.element = element;
    // hasUri tells an absent URI, which is refused, apart from URI="", which is kept and later
    // means the whole document.
    bool hasUri = false;
    reference.uri = attributeOf(element, "URI", &hasUri);
    if (!hasUri) {
        LX_LOG_ERROR("Reference without URI");
        return component::kNotSupported;
    }
    bool hasType = false;
    const std::string type = attributeOf(element, "Type", &hasType);
    // A known Type is only checked here and is not stored.
    if (hasType && findAlgorithm(AlgorithmUse::referenceType, type) == nullptr) {
        LX_LOG_ERROR("unknown Reference Type '%s'", type.c_str());
        return component::kNotSupported;
    }
    // Transforms is optional, but each Transform inside it must name a known algorithm; each one
    // also keeps any PrefixList it carries.
    if (xmlNode* transforms = childNamed(element, parts.name("Transforms"))) {
        for (xmlNode* node : childrenNamed(transforms, parts.name("Transform"))) {
            Transform transform;
            if (const int code =
                    algorithmOf(node, AlgorithmUse::transform, component::kNotSupported, transform.algorithm);
                code != component::kOk)
                return code;
            transform.prefixes = inclusivePrefixes(node);
            reference.transforms.push_back(std::move(transform));
        }
    }
    xmlNode* digestMethod = childNamed(element, parts.name("DigestMethod"));
    reference.digestValue = childNamed(element, parts.name("DigestValue"));
    // DigestMethod and DigestValue are both required, and the digest algorithm is checked last,
    // after the transforms.
    if (digestMethod == nullptr || reference.digestValue == nullptr) {
        LX_LOG_ERROR("Reference '%s' without DigestMethod or DigestValue", reference.uri.c_str());
        return component::kBadArgument;
    }
    return algorithmOf(digestMethod, AlgorithmUse::digest, kUnknownDigestMethod, reference.digest);
}

// `taken` counts the references of the whole Signature (every Manifest and SignedInfo).
int readReferences(const SignatureParts& parts, xmlNode* container, std::vector<Reference>& references,
                   std::size_t& taken) {
    for (xmlNode* element : childrenNamed(container, parts.name("Reference"))) {
        // The count goes up before the check, so the 257th reference anywhere in the Signature
        // fails, whichever container holds it.
        if (++taken > kMaxReferences) {
            LX_LOG_ERROR("the signature has more than %zu references", kMaxReferences);
            return component::kBadArgument;
        }
        Reference reference;
        if (const int code = readReference(parts, element, reference); code != component::kOk) return code;
        references.push_back(std::move(reference));
    }
    return component::kOk;
}

} // namespace

int readSignatureParts(xmlNode* signature, SignatureParts& parts) {
    parts = {};
    parts.signature = signature;
    // A "ds" prefix makes prefix "ds:", so children are looked up as "ds:SignedInfo"; an
    // unprefixed Signature uses bare names.
    if (signature->ns && signature->ns->prefix)
        parts.prefix = std::string(reinterpret_cast<const char*>(signature->ns->prefix)) + ":";
    parts.signedInfo = childNamed(signature, parts.name("SignedInfo"));
    parts.signatureValue = childNamed(signature, parts.name("SignatureValue"));
    parts.keyInfo = childNamed(signature, parts.name("KeyInfo"));
    // SignatureValue is checked first, so a template without it yields kNoSignatureValue even when
    // SignedInfo is missing as well.
    if (parts.signatureValue == nullptr) {
        LX_LOG_ERROR("strSignatureValue = NULL");
        return kNoSignatureValue;
    }
    xmlNode* c14n = childNamed(parts.signedInfo, parts.name("CanonicalizationMethod"));
    xmlNode* method = childNamed(parts.signedInfo, parts.name("SignatureMethod"));
    if (parts.signedInfo == nullptr || c14n == nullptr || method == nullptr) {
        LX_LOG_ERROR("SignedInfo, CanonicalizationMethod or SignatureMethod missing");
        return component::kBadArgument;
    }
    int code = algorithmOf(c14n, AlgorithmUse::canonicalization, kUnknownCanonicalization, parts.canonicalization.algorithm);
    if (code != component::kOk) return code;
    // The CanonicalizationMethod's PrefixList is kept with its row and is used when SignedInfo is
    // canonicalised.
    parts.canonicalization.prefixes = inclusivePrefixes(c14n);
    if ((code = algorithmOf(method, AlgorithmUse::signature, kUnknownSignatureMethod, parts.signatureMethod)) !=
        component::kOk)
        return code;
    std::size_t taken = 0;
    // Manifests are read before SignedInfo's references, in document order, and each goes into its
    // own vector.
    for (xmlNode* object : childrenNamed(signature, parts.name("Object"))) {
        for (xmlNode* manifest : childrenNamed(object, parts.name("Manifest"))) {
            parts.manifests.emplace_back();
            if ((code = readReferences(parts, manifest, parts.manifests.back(), taken)) != component::kOk) return code;
        }
    }
    code = readReferences(parts, parts.signedInfo, parts.references, taken);
    // A Manifest may be empty, but SignedInfo needs at least one Reference.
    if (code == component::kOk && parts.references.empty()) {
        LX_LOG_ERROR("SignedInfo without Reference");
        return component::kBadArgument;
    }
    return code;
}

} // namespace kora::xml
