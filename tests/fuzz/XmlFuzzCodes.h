#pragma once
// The codes an XML template phase may end with; anything else from a fuzz input is a fault.
#include "LxXML/XmlCodes.h"
#include "component/ComponentCodes.h"

namespace kora::fuzz {

inline bool isXmlCode(int code) {
    switch (code) {
    case component::kOk:
    case component::kOutOfMemory:
    case component::kNotSupported:
    case component::kBadArgument:
    case component::kNotFound:
    case xml::kXmlFailure:
    case xml::kReferenceNotFound:
    case xml::kUnknownCanonicalization:
    case xml::kUnknownSignatureMethod:
    case xml::kUnknownDigestMethod:
        return true;
    default:
        return false;
    }
}

} // namespace kora::fuzz
