#pragma once
// The signing phase: SignedInfo canonicalised, signed with the signer's key, the value in
// SignatureValue, the signer's certificate in KeyInfo.
#include <libxml/tree.h>

#include "LxXML/XmlTemplate.h"
#include "XmlSignatureParts.h"

namespace kora::xml {

// 7718 when the SignatureMethod does not fit the key (RSA method with an EC key, or the
// other way round); 5040 for a certificate that does not decode.
[[nodiscard]] int writeSignatureValue(xmlDoc* doc, const SignatureParts& parts, XmlSigner& signer);

} // namespace kora::xml
