#pragma once
// The parts of a located Signature element, read with the element's own prefix, and
// their algorithms as codes.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <libxml/tree.h>

#include "XmlAlgorithms.h"
#include "XmlCanonical.h"

namespace kora::xml {

// A Transform: its row and, for an exclusive canonicalisation, its PrefixList.
using Transform = CanonicalForm;

struct Reference {
    xmlNode* element = nullptr;
    std::string uri;
    std::vector<Transform> transforms;
    const XmlAlgorithm* digest = nullptr;
    xmlNode* digestValue = nullptr;
};

struct SignatureParts {
    xmlNode* signature = nullptr;
    std::string prefix; // with its colon, or empty
    xmlNode* signedInfo = nullptr;
    CanonicalForm canonicalization;
    const XmlAlgorithm* signatureMethod = nullptr;
    std::vector<Reference> references;
    std::vector<std::vector<Reference>> manifests; // each Object's Manifest, in document order
    xmlNode* signatureValue = nullptr;
    xmlNode* keyInfo = nullptr;

    std::string name(std::string_view local) const { return prefix + std::string(local); }
};

// References of one Signature, its Manifests' included; each may name a file to read.
constexpr std::size_t kMaxReferences = 256;

// Reads the Signature element's parts: 5002 (kNoSignatureValue) without SignatureValue, 5005 for a part
// missing or more than kMaxReferences references, 7717, 7718, 7719 for unknown methods,
// 5004 for an unknown transform or Reference type.
[[nodiscard]] int readSignatureParts(xmlNode* signature, SignatureParts& parts);

} // namespace kora::xml
