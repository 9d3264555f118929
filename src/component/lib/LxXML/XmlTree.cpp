/*
 * Wraps libxml2 for the signature templates: parsing with a one-time setup that refuses every
 * external entity, serialising into a buffer, and element lookups by attribute or qualified name.
 * XmlErrorScope swaps libxml2's global structured error handler for its own lifetime, so each
 * parse or serialise keeps the last error text and reports it through fail(). When parseXml gets
 * an ElementsWithId, it hangs it on the parser's _private slot and replaces the start-element
 * callback, so the Id and id elements are found during parsing instead of by a later walk.
 */
#include "XmlTree.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>

#include "LxXML/XmlCodes.h"
#include "component/ComponentCodes.h"
#include "component/ComponentLog.h"

namespace kora::xml {
namespace {

// Nothing outside the document is ever loaded: no external entity, no external DTD.
xmlParserInputPtr refuseExternalEntity(const char* url, const char*, xmlParserCtxtPtr) {
    LX_LOG_WARNING("external entity '%s' refused", url ? url : "");
    return nullptr;
}

void ensureLibxmlReady() {
    static std::once_flag once;
    // call_once makes concurrent first calls initialise only once; the entity loader is
    // process-wide, so it also applies to any other libxml2 use in the process.
    std::call_once(once, [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(refuseExternalEntity);
    });
}

// Parsing options: no network, no entity substitution, no DTD loading or default
// attributes, no XInclude; XML_PARSE_HUGE is left off so libxml2's limits on entity
// expansion, depth and text size stay in force.
// XML_PARSE_COMPACT keeps text of up to 15 bytes inside its node, saving an allocation
// and a free for most texts and attribute values of a large document.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_IGNORE_ENC | XML_PARSE_NOWARNING | XML_PARSE_COMPACT;

struct ParserContextFree {
    void operator()(xmlParserCtxt* context) const noexcept { xmlFreeParserCtxt(context); }
};
struct SaveContextFree {
    void operator()(xmlSaveCtxt* context) const noexcept { xmlSaveClose(context); }
};
struct BufferFree {
    void operator()(xmlBuffer* buffer) const noexcept { xmlBufferFree(buffer); }
};
struct XmlCharFree {
    void operator()(xmlChar* text) const noexcept { xmlFree(text); }
};

const char* text(const xmlChar* value) { return reinterpret_cast<const char*>(value); }

// The next element after `node` in document order, inside `root`.
xmlNode* nextElement(xmlNode* node, const xmlNode* root) {
    if (node->children) {
        for (xmlNode* child = node->children; child; child = child->next)
            if (child->type == XML_ELEMENT_NODE) return child;
    }
    // With no element child, the walk climbs to the first element sibling of the node or of an
    // ancestor; the climb stops at root, so siblings of root are never reached and a childless
    // root ends the walk at once.
    for (xmlNode* current = node; current && current != root; current = current->parent) {
        for (xmlNode* sibling = current->next; sibling; sibling = sibling->next)
            if (sibling->type == XML_ELEMENT_NODE) return sibling;
    }
    return nullptr;
}

// Whether a DOCTYPE or entity declaration reached the tree (the prologue step takes
// the DOCTYPE out before parsing; a document that still has one is not parsed further).
bool hasDocumentTypeDeclaration(const xmlDoc* doc) { return doc->intSubset != nullptr || doc->extSubset != nullptr; }

// Whether the element's attribute `name` without namespace is `value`; only the first
// attribute of that name counts, as in findElementByAttribute.
bool hasAttributeValue(const xmlNode* element, const xmlChar* name, std::string_view value) {
    for (const xmlAttr* attribute = element->properties; attribute; attribute = attribute->next) {
        // Only the first attribute named `name` without namespace is judged; its value is read
        // through attributeOf, which tells an empty value from an absent one.
        if (attribute->ns != nullptr || !xmlStrEqual(attribute->name, name)) continue;
        bool present = false;
        return attributeOf(element, text(name), &present) == value && present;
    }
    return false;
}

// libxml2's own element start, then a look at the new element while it is at hand: this
// saves walking the whole tree for the sign id afterwards.
void startElementNotingIds(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar* uri,
                           int namespaceCount, const xmlChar** namespaces, int attributeCount, int defaultedCount,
                           const xmlChar** attributes) {
    // The default handler builds the element and makes it parser->node, which is what the lookup
    // below inspects.
    xmlSAX2StartElementNs(context, localName, prefix, uri, namespaceCount, namespaces, attributeCount, defaultedCount,
                          attributes);
    auto* parser = static_cast<xmlParserCtxt*>(context);
    auto* ids = static_cast<ElementsWithId*>(parser->_private);
    xmlNode* element = parser->node;
    if (ids == nullptr || element == nullptr || element->type != XML_ELEMENT_NODE || element->properties == nullptr)
        return;
    // Start events arrive in document order, so keeping only the first match gives the same
    // element that findElementByAttribute would find.
    if (ids->byId == nullptr && hasAttributeValue(element, reinterpret_cast<const xmlChar*>("Id"), ids->value))
        ids->byId = element;
    if (ids->byLowerId == nullptr && hasAttributeValue(element, reinterpret_cast<const xmlChar*>("id"), ids->value))
        ids->byLowerId = element;
}

} // namespace

// Saves the handler in force before installing this one; the destructor puts it back, so nested
// scopes must end in the reverse order they began.
XmlErrorScope::XmlErrorScope() noexcept
    : previousContext_(xmlStructuredErrorContext), previous_(xmlStructuredError) {
    xmlSetStructuredErrorFunc(this, &XmlErrorScope::collect);
}

XmlErrorScope::~XmlErrorScope() { xmlSetStructuredErrorFunc(previousContext_, previous_); }

void XmlErrorScope::collect(void* self, xmlErrorPtr error) {
    if (self == nullptr || error == nullptr || error->level < XML_ERR_ERROR) return;
    auto& scope = *static_cast<XmlErrorScope*>(self);
    scope.last_ = std::to_string(error->code) + " line " + std::to_string(error->line) + ": " +
                  (error->message ? error->message : "");
    while (!scope.last_.empty() && (scope.last_.back() == '\n' || scope.last_.back() == '\r')) scope.last_.pop_back();
}

int XmlErrorScope::fail(const char* call, const char* file, int line) const {
    // Logged under the caller's file and line, as KV_XML_FAILURE passes them, with "failed" when
    // libxml2 gave no report.
    component::componentLog(logError, log::baseName(file), line, call, "%s %s", call,
                            last_.empty() ? "failed" : last_.c_str());
    return kXmlFailure;
}

int parseXml(std::string_view utf8, XmlDocPtr& doc, ElementsWithId* ids) {
    ensureLibxmlReady();
    XmlErrorScope errors;
    const std::unique_ptr<xmlParserCtxt, ParserContextFree> context(xmlNewParserCtxt());
    if (!context) return component::kOutOfMemory;
    if (ids != nullptr) {
        *ids = {ids->value};
        context->_private = ids;
        context->sax->startElementNs = startElementNotingIds;
    }
    // xmlCtxtReadMemory takes an int length, so larger input is refused before the cast.
    if (utf8.size() > static_cast<std::size_t>(INT32_MAX)) return KV_XML_FAILURE(errors, "xmlCtxtReadMemory");
    XmlDocPtr parsed(xmlCtxtReadMemory(context.get(), utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8",
                                       kParseOptions));
    // A document libxml2 could only partly parse is refused too, not just a null result.
    if (!parsed || !context->wellFormed) return KV_XML_FAILURE(errors, "xmlCtxtReadMemory");
    if (hasDocumentTypeDeclaration(parsed.get())) {
        LX_LOG_ERROR("a document type declaration is not taken inside the content");
        return kXmlFailure;
    }
    // A document without a root element counts as a failure; on every failure `doc` is left as it
    // was, since it is only assigned at the end.
    if (xmlDocGetRootElement(parsed.get()) == nullptr) return KV_XML_FAILURE(errors, "xmlDocGetRootElement");
    doc = std::move(parsed);
    return component::kOk;
}

int serialiseXml(xmlDoc* doc, std::string& out, std::size_t expectedSize) {
    XmlErrorScope errors;
    // Room for the expected text plus a sixteenth and 4096 bytes, capped at INT32_MAX / 2: an
    // expectedSize of 64000 starts at 72096 bytes, and 0 starts at 4096.
    const std::size_t initialSize = std::min<std::size_t>(expectedSize + expectedSize / 16 + 4096, INT32_MAX / 2);
    const std::unique_ptr<xmlBuffer, BufferFree> buffer(xmlBufferCreateSize(initialSize));
    if (!buffer) return component::kOutOfMemory;
    {
        const std::unique_ptr<xmlSaveCtxt, SaveContextFree> save(
            xmlSaveToBuffer(buffer.get(), "UTF-8", XML_SAVE_NO_DECL | XML_SAVE_AS_XML));
        if (!save) return KV_XML_FAILURE(errors, "xmlSaveToBuffer");
        if (xmlSaveDoc(save.get(), doc) < 0) return KV_XML_FAILURE(errors, "xmlSaveDoc");
    }
    const auto* content = xmlBufferContent(buffer.get());
    const int length = xmlBufferLength(buffer.get());
    if (content == nullptr || length <= 0) {
        LX_LOG_ERROR("strXML = NULL");
        return kNothingSerialised;
    }
    // Appended, so any text already in `out` stays in front.
    out.append(text(content), static_cast<std::size_t>(length));
    return component::kOk;
}

std::string attributeOf(const xmlNode* element, const char* name, bool* present) {
    // xmlGetNoNsProp returns a copy that the unique_ptr frees; an absent attribute gives an empty
    // string and present false.
    const std::unique_ptr<xmlChar, XmlCharFree> value(
        xmlGetNoNsProp(const_cast<xmlNode*>(element), reinterpret_cast<const xmlChar*>(name)));
    if (present) *present = value != nullptr;
    return value ? std::string(text(value.get())) : std::string();
}

xmlNode* findElementByAttribute(xmlNode* from, const char* name, std::string_view value) {
    const auto* wanted = reinterpret_cast<const xmlChar*>(name);
    for (xmlNode* element = from; element; element = nextElement(element, from)) {
        if (element->type != XML_ELEMENT_NODE) continue;
        for (const xmlAttr* attribute = element->properties; attribute; attribute = attribute->next) {
            if (attribute->ns != nullptr || !xmlStrEqual(attribute->name, wanted)) continue;
            bool present = false;
            if (attributeOf(element, name, &present) == value && present) return element;
            // Only the first attribute with the wanted name counts; a mismatch moves on to the
            // next element in the walk below `from`.
            break;
        }
    }
    return nullptr;
}

bool hasQualifiedName(const xmlNode* element, std::string_view name) {
    if (element == nullptr || element->type != XML_ELEMENT_NODE) return false;
    const std::string_view local = text(element->name);
    const xmlChar* prefix = element->ns ? element->ns->prefix : nullptr;
    // An element without prefix matches its local name alone, even when it has a default
    // namespace.
    if (prefix == nullptr) return name == local;
    const std::string_view prefixText = text(prefix);
    // Prefix "ds" and local "Signature" match only "ds:Signature", whose length is 2 + 1 + 9 = 12.
    return name.size() == prefixText.size() + 1 + local.size() && name.substr(0, prefixText.size()) == prefixText &&
           name[prefixText.size()] == ':' && name.substr(prefixText.size() + 1) == local;
}

xmlNode* childNamed(xmlNode* parent, std::string_view name) {
    // Direct children only; a null parent gives none.
    for (xmlNode* child = parent ? parent->children : nullptr; child; child = child->next)
        if (hasQualifiedName(child, name)) return child;
    return nullptr;
}

std::vector<xmlNode*> childrenNamed(xmlNode* parent, std::string_view name) {
    std::vector<xmlNode*> found;
    for (xmlNode* child = parent ? parent->children : nullptr; child; child = child->next)
        if (hasQualifiedName(child, name)) found.push_back(child);
    return found;
}

int setText(xmlNode* element, std::string_view value) {
    // Base64 and digests only: no character that needs escaping.
    const std::string copy(value);
    xmlNodeSetContent(element, reinterpret_cast<const xmlChar*>(copy.c_str()));
    return component::kOk;
}

} // namespace kora::xml
