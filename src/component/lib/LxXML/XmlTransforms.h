#pragma once
// A Reference's transforms: each row of the algorithm table that a template may name as
// a Transform carries the function below that applies it, or none (refused with 5004).
#include <string>

#include <libxml/tree.h>

#include "XmlSignatureParts.h"

namespace kora::xml {

// Data on its way through the transforms: nodes of the document, or octets.
struct ReferenceData {
    bool isNodes = true;
    const xmlNode* apex = nullptr;     // null: the whole document
    const xmlNode* excluded = nullptr; // the Signature, for enveloped data
    bool keepsComments = false;        // only the XPointer form keeps comments
    std::string octets;
};

// What a transform step sees besides the data.
struct TransformStep {
    xmlDoc* doc;
    const SignatureParts& parts;
    const Transform& transform;
};

// Enveloped signature: the Signature is left out of node data.
[[nodiscard]] int applyEnvelopedSignature(const TransformStep& step, ReferenceData& data);
// A canonicalisation: node data (or octets read as a document of their own) become the
// canonical octets.
[[nodiscard]] int applyCanonicalization(const TransformStep& step, ReferenceData& data);

// Every transform of the reference in order, then Canonical XML 1.0 for nodes still left;
// 5004 for a transform the table lists without a function.
[[nodiscard]] int applyTransforms(xmlDoc* doc, const SignatureParts& parts, const Reference& reference,
                                  ReferenceData& data);

} // namespace kora::xml
