#include "XmlPrologue.h"

#include <algorithm>
#include <cctype>

#include "LxXML/XmlTemplate.h"
#include "LxXML/XmlCodes.h"
#include "component/ComponentLog.h"
#include "platform/CodePage.h"

namespace kora::xml {
namespace {

constexpr std::string_view kDeclarationStart = "<?xml ";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Where the declaration starts: after a byte-order mark and blanks only, so a "<?xml "
// inside the content is never taken for one. npos without a declaration.
std::size_t declarationStart(std::string_view text) {
    std::size_t at = text.starts_with(kUtf8Bom) ? kUtf8Bom.size() : 0;
    while (at < text.size() && isBlank(text[at])) ++at;
    return text.substr(at).starts_with(kDeclarationStart) ? at : std::string_view::npos;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The end of markup that starts at `at` with "<!": nested "<" and ">" are counted;
// quoted text and comments are passed over. npos when it does not end.
std::size_t endOfDeclaration(std::string_view text, std::size_t at) {
    int depth = 0;
    char quote = 0;
    for (std::size_t i = at; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (i > at && text.substr(i).starts_with("<!--")) {
            const auto end = text.find("-->", i + 4);
            if (end == std::string_view::npos) return std::string_view::npos;
            i = end + 2;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '<') {
            ++depth;
        } else if (c == '>' && --depth == 0) {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

// Where a DOCTYPE starts in the prolog that begins at `at`: comments, processing
// instructions and blanks are passed over. npos when the prolog holds none.
std::size_t doctypeStart(std::string_view text, std::size_t at) {
    while (at < text.size()) {
        if (isBlank(text[at])) {
            ++at;
        } else if (text.substr(at).starts_with("<!--")) {
            const auto end = text.find("-->", at + 4);
            if (end == std::string_view::npos) return std::string_view::npos;
            at = end + 3;
        } else if (text.substr(at).starts_with("<?")) {
            const auto end = text.find("?>", at + 2);
            if (end == std::string_view::npos) return std::string_view::npos;
            at = end + 2;
        } else if (text.substr(at).starts_with("<!")) {
            return at;
        } else {
            return std::string_view::npos;
        }
    }
    return std::string_view::npos;
}

} // namespace

int codePageOfDeclaration(std::string_view text) {
    const auto start = declarationStart(text);
    if (start == std::string_view::npos) return platform::kCodePageUtf8;
    const auto end = text.find("?>", start);
    const std::string_view declaration = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    auto at = declaration.find("encoding");
    if (at == std::string_view::npos) return platform::kCodePageUtf8;
    at += 8;
    while (at < declaration.size() && isBlank(declaration[at])) ++at;
    if (at >= declaration.size() || declaration[at] != '=') return platform::kCodePageUtf8;
    ++at;
    while (at < declaration.size() && isBlank(declaration[at])) ++at;
    // The name runs to its closing quote (double or single) or to the end of the declaration.
    const char quote = at < declaration.size() ? declaration[at] : 0;
    if (quote == '"' || quote == '\'') ++at;
    const auto close = declaration.find_first_of(quote == '\'' ? "'>?" : "\">?", at);
    const std::string_view name = declaration.substr(at, close == std::string_view::npos ? declaration.npos : close - at);
    if (equalsIgnoringCase(name, "utf-8")) return platform::kCodePageUtf8;
    if (equalsIgnoringCase(name, "gb2312")) return platform::kCodePageGbk;
    return platform::kCodePageBig5; // "big5" and any other name
}

bool splitPrologue(std::string_view text, Prologue& prologue, std::string& content) {
    prologue = {};
    prologue.crlf = text.find("\r\n") != std::string_view::npos;
    std::size_t rest = 0;
    if (const auto start = declarationStart(text); start != std::string_view::npos) {
        const auto end = text.find("?>", start);
        if (end == std::string_view::npos) return false;
        prologue.declaration = text.substr(start, end + 2 - start);
        rest = end + 2;
    } else if (text.starts_with(kUtf8Bom)) {
        rest = kUtf8Bom.size();
    }
    const auto doctype = doctypeStart(text, rest);
    if (doctype == std::string_view::npos) {
        content.assign(text.substr(rest));
        return true;
    }
    auto end = endOfDeclaration(text, doctype);
    if (end == std::string_view::npos) return false;
    while (end < text.size() && (text[end] == '\r' || text[end] == '\n')) ++end;
    prologue.doctype = text.substr(doctype, end - doctype);
    content.assign(text.substr(rest, doctype - rest));
    content.append(text.substr(end));
    return true;
}

void appendPrologue(const Prologue& prologue, std::string& text) {
    if (!prologue.declaration.empty()) text.append(prologue.declaration).append("\n");
    text.append(prologue.doctype);
}

void useTemplateLineBreaks(const Prologue& prologue, std::string& text) {
    if (!prologue.crlf) return;
    // Serialised text holds no bare CR (libxml2 writes it as a character reference), so
    // every LF not yet after a CR becomes CR LF.
    std::string crlf;
    crlf.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) crlf.push_back('\r');
        crlf.push_back(text[i]);
    }
    text = std::move(crlf);
}

} // namespace kora::xml

namespace kora::xml {

int parseWithPrologue(std::string_view utf8, Prologue& prologue, XmlDocPtr& doc, ElementsWithId* ids) {
    std::string content;
    if (!splitPrologue(utf8, prologue, content)) {
        LX_LOG_ERROR("the document type declaration does not end");
        return kXmlFailure;
    }
    return parseXml(content, doc, ids);
}

} // namespace kora::xml
