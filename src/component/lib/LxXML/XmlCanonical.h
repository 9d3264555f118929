#pragma once
// Canonical forms by libxml2's C14N: inclusive Canonical XML 1.0 or exclusive
// canonicalisation, with or without comments, over an element's subtree or the whole
// document, optionally without one element (the Signature of an enveloped reference).
#include <string>
#include <vector>

#include <libxml/tree.h>

namespace kora::xml {

struct XmlAlgorithm;

// A canonicalisation method as a template names it: its row and, for the exclusive
// forms, the InclusiveNamespaces PrefixList.
struct CanonicalForm {
    const XmlAlgorithm* algorithm = nullptr;
    std::vector<std::string> prefixes;
};

// The canonical octets of `apex`'s subtree (the whole document when apex is null),
// without `excluded`'s subtree when given; comments only when the form keeps them and
// `commentsAllowed`. 5080 when libxml2 fails.
[[nodiscard]] int canonicalise(xmlDoc* doc, const xmlNode* apex, const xmlNode* excluded, const CanonicalForm& form,
                               bool commentsAllowed, std::string& out);

} // namespace kora::xml
