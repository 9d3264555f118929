#include "XmlCanonical.h"

#include <libxml/c14n.h>
#include <libxml/xmlIO.h>

#include <vector>

#include "XmlAlgorithms.h"
#include "XmlTree.h"
#include "component/ComponentCodes.h"
#include "component/ComponentLog.h"

namespace kora::xml {
namespace {

struct NodeRange {
    const xmlNode* apex;     // null: the document
    const xmlNode* excluded; // null: nothing left out
};

// The visibility test C14N asks for every node: inside the apex and outside the excluded
// subtree. Namespace nodes are not tree nodes; their element is `parent`.
int isVisible(void* data, xmlNodePtr node, xmlNodePtr parent) {
    const auto& range = *static_cast<const NodeRange*>(data);
    const xmlNode* current = node && node->type == XML_NAMESPACE_DECL ? parent : node;
    for (; current != nullptr; current = current->parent) {
        if (current == range.excluded) return 0;
        if (current == range.apex) return 1;
        if (current->type == XML_DOCUMENT_NODE) return range.apex == nullptr ? 1 : 0;
    }
    return range.apex == nullptr ? 1 : 0;
}

// C14N walks the whole document whatever the visibility test says, so for a subtree the
// tree is cut down to the path from the document to the apex while it runs: every node
// on that path is made the only child of its parent, and everything is put back on every
// path out. What the apex's canonical form takes from outside its subtree (in-scope
// namespaces, inherited xml: attributes) sits on the ancestors themselves, not on their
// siblings, so the output is the same.
class PathOnlyScope {
public:
    explicit PathOnlyScope(xmlNode* apex) noexcept {
        for (xmlNode* node = apex; node != nullptr && node->parent != nullptr && cuts_.size() < kMaxDepth;
             node = node->parent) {
            xmlNode* parent = node->parent;
            try {
                cuts_.push_back({node, parent, parent->children, parent->last, node->prev, node->next});
            } catch (...) {
                break; // the levels cut so far are enough; the output is the same
            }
            parent->children = parent->last = node;
            node->prev = node->next = nullptr;
            if (parent->type == XML_DOCUMENT_NODE) break;
        }
    }
    ~PathOnlyScope() {
        for (auto cut = cuts_.rbegin(); cut != cuts_.rend(); ++cut) {
            cut->node->prev = cut->prev;
            cut->node->next = cut->next;
            cut->parent->children = cut->children;
            cut->parent->last = cut->last;
        }
    }
    PathOnlyScope(const PathOnlyScope&) = delete;
    PathOnlyScope& operator=(const PathOnlyScope&) = delete;

private:
    static constexpr std::size_t kMaxDepth = 4096;
    struct Cut {
        xmlNode* node;
        xmlNode* parent;
        xmlNode* children;
        xmlNode* last;
        xmlNode* prev;
        xmlNode* next;
    };
    std::vector<Cut> cuts_;
};

// The whole document but one subtree (the enveloped signature) is the whole document
// with that subtree unlinked while C14N runs: no visibility test is asked for each of
// its nodes, and the output is the same, as the subtree's own namespace declarations
// and attributes reach nothing outside it. Put back on every path out. Only under an
// element: a document without its root element is not handed to C14N.
class SubtreeOutScope {
public:
    explicit SubtreeOutScope(xmlNode* subtree) noexcept {
        if (subtree == nullptr || subtree->parent == nullptr || subtree->parent->type != XML_ELEMENT_NODE) return;
        node_ = subtree;
        prev_ = subtree->prev;
        next_ = subtree->next;
        xmlNode* parent = subtree->parent;
        if (prev_ != nullptr) prev_->next = next_;
        else parent->children = next_;
        if (next_ != nullptr) next_->prev = prev_;
        else parent->last = prev_;
    }
    ~SubtreeOutScope() {
        if (node_ == nullptr) return;
        xmlNode* parent = node_->parent;
        if (prev_ != nullptr) prev_->next = node_;
        else parent->children = node_;
        if (next_ != nullptr) next_->prev = node_;
        else parent->last = node_;
    }
    SubtreeOutScope(const SubtreeOutScope&) = delete;
    SubtreeOutScope& operator=(const SubtreeOutScope&) = delete;

    bool active() const noexcept { return node_ != nullptr; }

private:
    xmlNode* node_ = nullptr;
    xmlNode* prev_ = nullptr;
    xmlNode* next_ = nullptr;
};

struct OutputBufferClose {
    void operator()(xmlOutputBuffer* buffer) const noexcept { xmlOutputBufferClose(buffer); }
};

} // namespace

int canonicalise(xmlDoc* doc, const xmlNode* apex, const xmlNode* excluded, const CanonicalForm& form,
                 bool commentsAllowed, std::string& out) {
    XmlErrorScope errors;
    const XmlAlgorithm& method = form.algorithm ? *form.algorithm : canonicalXml10();
    const bool exclusive = method.exclusive;
    const bool withComments = method.withComments && commentsAllowed;
    std::vector<xmlChar*> prefixes;
    for (const auto& prefix : form.prefixes)
        prefixes.push_back(reinterpret_cast<xmlChar*>(const_cast<char*>(prefix.c_str())));
    prefixes.push_back(nullptr);

    const std::unique_ptr<xmlOutputBuffer, OutputBufferClose> buffer(xmlAllocOutputBuffer(nullptr));
    if (!buffer) return component::kOutOfMemory;
    NodeRange range{apex, excluded};
    const PathOnlyScope pathOnly(const_cast<xmlNode*>(apex));
    const SubtreeOutScope subtreeOut(apex == nullptr ? const_cast<xmlNode*>(excluded) : nullptr);
    const bool everything = apex == nullptr && (excluded == nullptr || subtreeOut.active());
    const int written = xmlC14NExecute(doc, everything ? nullptr : isVisible, everything ? nullptr : &range,
                                       exclusive ? XML_C14N_EXCLUSIVE_1_0 : XML_C14N_1_0,
                                       exclusive && prefixes.size() > 1 ? prefixes.data() : nullptr,
                                       withComments ? 1 : 0, buffer.get());
    if (written < 0) {
        LX_LOG_ERROR("xmlC14NExecute %X", static_cast<unsigned>(written));
        return KV_XML_FAILURE(errors, "xmlC14NExecute");
    }
    if (xmlOutputBufferFlush(buffer.get()) < 0) return KV_XML_FAILURE(errors, "xmlOutputBufferFlush");
    const auto* content = xmlOutputBufferGetContent(buffer.get());
    out.assign(reinterpret_cast<const char*>(content), xmlOutputBufferGetSize(buffer.get()));
    return component::kOk;
}

} // namespace kora::xml
