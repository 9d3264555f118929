#include "XmlCanonical.h"

#include <libxml/c14n.h>
#include <libxml/xmlIO.h>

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
    const bool everything = apex == nullptr && excluded == nullptr;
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
