#pragma once
// The template's tree in libxml2: owners, the one place that turns libxml2 failures into
// result codes, parsing that never leaves the document, serialising, and the lookups the
// signature needs.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <libxml/tree.h>

namespace kora::xml {

struct XmlDocFree {
    void operator()(xmlDoc* doc) const noexcept { xmlFreeDoc(doc); }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocFree>;

// Collects libxml2's error reports while it lives (they would go to stderr otherwise);
// fail() logs the failing call with the last report and gives 5080.
class XmlErrorScope {
public:
    XmlErrorScope() noexcept;
    ~XmlErrorScope();
    XmlErrorScope(const XmlErrorScope&) = delete;
    XmlErrorScope& operator=(const XmlErrorScope&) = delete;

    [[nodiscard]] int fail(const char* call, const char* file, int line) const;

private:
    static void collect(void* self, xmlErrorPtr error);
    void* previousContext_;
    xmlStructuredErrorFunc previous_;
    std::string last_;
};
#define KV_XML_FAILURE(scope, call) (scope).fail(call, __FILE__, __LINE__)

// The first elements in document order whose "Id", and whose "id", attribute (without
// namespace) is `value`, noted while the document is parsed, as findElementByAttribute
// would find them afterwards.
struct ElementsWithId {
    std::string_view value;
    xmlNode* byId = nullptr;
    xmlNode* byLowerId = nullptr;
};

// Parses UTF-8 text (a declaration's encoding is ignored): no network, no DTD, no
// external entity (the entity loader refuses every one), libxml2's size and depth limits
// kept. A document with a DOCTYPE or an entity declaration is refused. 5080 when it does
// not parse. Short texts are kept inside their nodes: text nodes are only ever replaced
// as a whole (setText), never changed in place. With `ids`, the elements it asks for are
// noted on the way.
[[nodiscard]] int parseXml(std::string_view utf8, XmlDocPtr& doc, ElementsWithId* ids = nullptr);
// The document's nodes as UTF-8 text without the XML declaration, appended to `text`;
// `expectedSize` sizes libxml2's buffer once.
[[nodiscard]] int serialiseXml(xmlDoc* doc, std::string& text, std::size_t expectedSize = 0);

// The value of the element's attribute without namespace; `present` says whether it is there.
std::string attributeOf(const xmlNode* element, const char* name, bool* present = nullptr);
// The first element in document order whose attribute `name` is `value`; attributes are
// compared, never put into a query.
xmlNode* findElementByAttribute(xmlNode* from, const char* name, std::string_view value);
// Whether the element's qualified name (prefix:local, or local) is `name`.
bool hasQualifiedName(const xmlNode* element, std::string_view name);
xmlNode* childNamed(xmlNode* parent, std::string_view name);
std::vector<xmlNode*> childrenNamed(xmlNode* parent, std::string_view name);
// Replaces the element's content with one text node.
[[nodiscard]] int setText(xmlNode* element, std::string_view text);

} // namespace kora::xml
