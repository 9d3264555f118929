#pragma once
// Canonical forms by libxml2's C14N: inclusive Canonical XML 1.0 or exclusive
// canonicalisation, with or without comments, over an element's subtree or the whole
// document, optionally without one element (the Signature of an enveloped reference).
#include <string>
#include <vector>

#include <libxml/tree.h>

namespace kora::xml {

struct CanonicalForm {
    int code = 51;                          // 51-54 (XmlAlgorithms.h)
    std::vector<std::string> prefixes;      // InclusiveNamespaces PrefixList (exclusive forms)
};

// The canonical octets of `apex`'s subtree (the whole document when apex is null),
// without `excluded`'s subtree when given. 5080 when libxml2 fails.
[[nodiscard]] int canonicalise(xmlDoc* doc, const xmlNode* apex, const xmlNode* excluded, const CanonicalForm& form,
                               bool withComments, std::string& out);

} // namespace kora::xml
