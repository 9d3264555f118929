/*
 * Runs a Reference's transforms in order over ReferenceData, each through the apply function of
 * its algorithm table row. An enveloped-signature step only records the Signature to leave out of
 * node data. A canonicalization step turns nodes, or octets reparsed as a document of their own,
 * into canonical octets. Node data still left after the last step gets Canonical XML 1.0 without
 * comments.
 */
#include "XmlTransforms.h"

#include "LxXML/XmlTemplate.h"
#include "XmlAlgorithms.h"
#include "XmlCanonical.h"
#include "XmlPrologue.h"
#include "component/ComponentCodes.h"
#include "component/ComponentLog.h"

namespace kora::xml {

int applyEnvelopedSignature(const TransformStep& step, ReferenceData& data) {
    // Octet data has no Signature node to leave out, so it passes unchanged.
    if (data.isNodes) data.excluded = step.parts.signature;
    return component::kOk;
}

int applyCanonicalization(const TransformStep& step, ReferenceData& data) {
    std::string octets;
    int code = component::kOk;
    if (data.isNodes) {
        code = canonicalise(step.doc, data.apex, data.excluded, step.transform, data.keepsComments, octets);
    } else {
        // Octets (a file) are read as a document of their own first.
        XmlSource source;
        Prologue prologue;
        XmlDocPtr parsed;
        if ((code = xmlSourceFromBytes(data.octets, source)) == component::kOk &&
            (code = parseWithPrologue(source.text, prologue, parsed)) == component::kOk)
            code = canonicalise(parsed.get(), nullptr, nullptr, step.transform, true, octets);
    }
    if (code != component::kOk) return code;
    // Resetting clears apex, excluded and keepsComments, so later steps see octets only; isNodes
    // is set after the reset because it defaults to true.
    data = {};
    data.isNodes = false;
    data.octets = std::move(octets);
    return component::kOk;
}

int applyTransforms(xmlDoc* doc, const SignatureParts& parts, const Reference& reference,
                    ReferenceData& data) {
    for (const auto& transform : reference.transforms) {
        const XmlAlgorithm& row = *transform.algorithm;
        if (row.apply == nullptr) {
            LX_LOG_ERROR("transform %d of reference '%s' is not supported", row.code, reference.uri.c_str());
            return component::kNotSupported;
        }
        if (const int code = row.apply(TransformStep{doc, parts, transform}, data); code != component::kOk)
            return code;
    }
    if (!data.isNodes) return component::kOk;
    // Nodes left at the end become octets by Canonical XML 1.0 without comments.
    const Transform implicit{&canonicalXml10(), {}};
    return applyCanonicalization(TransformStep{doc, parts, implicit}, data);
}

} // namespace kora::xml
