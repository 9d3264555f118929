#pragma once
// Result codes of the XML signatures that the component's own list (component/ComponentCodes.h)
// does not carry.

namespace kora::xml {

constexpr int kUnknownCanonicalization = 7717;  // CanonicalizationMethod not in the table
constexpr int kUnknownSignatureMethod = 7718;   // SignatureMethod not in the table, or not for the key
constexpr int kUnknownDigestMethod = 7719;      // DigestMethod not in the table
constexpr int kXmlFailure = 5080;               // the document does not parse or serialise; C14N failed
constexpr int kReferenceNotFound = 5902;        // a file reference (or input file) is found nowhere
// The template's own faults that the result list gives 5002 (the value out of memory also has).
constexpr int kNoSignatureValue = 5002;         // the Signature has no SignatureValue
constexpr int kNothingSerialised = 5002;        // the signed document serialised to nothing

} // namespace kora::xml
