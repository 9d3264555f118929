#pragma once
// The digest phase: each Reference's data (the document without its Signature, an
// element by its id, or a file), its transforms, its digest into DigestValue.
#include <string>
#include <vector>

#include <libxml/tree.h>

#include "LxXML/XmlFiles.h"
#include "XmlSignatureParts.h"

namespace kora::xml {

// Fills the DigestValue of every reference; files are read through `files`. 5050 for a
// same-document reference to no element, 5902 for a file found nowhere (or refused), 5004
// for an XPath, XSLT or base64 transform.
[[nodiscard]] int digestReferences(xmlDoc* doc, const SignatureParts& parts, const std::vector<Reference>& references,
                                   const std::vector<std::string>& referenceDirs, XmlFileReader& files);

} // namespace kora::xml
