#pragma once
// What comes before a template's content: the XML declaration (which names the code page)
// and a DOCTYPE, which is set aside before parsing and put back on output, so nothing it
// declares (entities, external subsets, default attributes) ever reaches the tree.
#include <string>
#include <string_view>

namespace kora::xml {

struct Prologue {
    std::string declaration; // "<?xml ... ?>", or empty
    std::string doctype;     // the DOCTYPE with the line breaks after it, or empty
    bool crlf = false;       // the template broke its lines with CR LF
};

// Splits the template: anything before the declaration (a byte-order mark, blanks) is
// dropped, the declaration and a DOCTYPE go to `prologue`, the rest to `content`: a view
// into `text`, or into `storage` when a DOCTYPE was cut out of its middle. False when a
// DOCTYPE does not end.
[[nodiscard]] bool splitPrologue(std::string_view text, Prologue& prologue, std::string& content);
// The declaration and the DOCTYPE, to which the serialised content is appended.
void appendPrologue(const Prologue& prologue, std::string& text);
// The declaration, the DOCTYPE and the content in `text` in the template's line breaks.
void useTemplateLineBreaks(const Prologue& prologue, std::string& text);

} // namespace kora::xml

#include "XmlTree.h"

namespace kora::xml {

// Splits and parses a UTF-8 document: 5080 when its DOCTYPE does not end or it does not
// parse. `ids` as for parseXml.
[[nodiscard]] int parseWithPrologue(std::string_view utf8, Prologue& prologue, XmlDocPtr& doc,
                                    ElementsWithId* ids = nullptr);

} // namespace kora::xml
