#pragma once
// XML signatures with a card key. A template is a document holding a complete Signature
// element (found by its Id, else its id attribute): the digest phase fills the DigestValue
// of every Reference (those of each Object's Manifest first), the signing phase puts the
// signature over the canonical SignedInfo into SignatureValue and the signer's certificate
// into KeyInfo. Functions return 0 or a result code (XmlCodes.h, component codes).
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kora::xml {

class XmlFileReader;

using Bytes = std::vector<std::uint8_t>;

// The key that signs SignedInfo.
class XmlSigner {
public:
    virtual ~XmlSigner() = default;
    // DER of the signer's certificate; its public key says RSA or EC.
    virtual std::span<const std::uint8_t> certificate() const = 0;
    // A signature over `data` hashed with the digest selector (0 SHA-1, 1 MD5, 4 SHA-256,
    // 5 SHA-384, 6 SHA-512): PKCS#1 v1.5 for an RSA key, a DER ECDSA-Sig-Value for EC.
    [[nodiscard]] virtual int sign(int hashSelector, std::span<const std::uint8_t> data, Bytes& signature) = 0;
};

// A template as UTF-8 text, with the code page its declaration names.
struct XmlSource {
    std::string text;
    int codePage = 65001;
};

// The code page named by the declaration at the start of the text: none, "utf-8" 65001,
// "big5" 950, "gb2312" 936, any other name 950.
int codePageOfDeclaration(std::string_view text);
// A caller's text, already UTF-8.
XmlSource xmlSourceFromText(std::string text);
// Bytes in the code page their declaration names; 5002 when they do not convert.
[[nodiscard]] int xmlSourceFromBytes(std::string_view bytes, XmlSource& source);
// A UTF-8 result as bytes in the document's code page; 5002 when it does not convert.
[[nodiscard]] int xmlBytesInCodePage(std::string_view utf8, int codePage, std::string& bytes);

class XmlTemplate {
public:
    XmlTemplate();
    ~XmlTemplate();
    XmlTemplate(const XmlTemplate&) = delete;
    XmlTemplate& operator=(const XmlTemplate&) = delete;

    // Parses the document (its DOCTYPE set aside), finds the Signature with `signId` and
    // reads its parts; unknown algorithms are refused here (7717, 7718, 7719, 5004).
    [[nodiscard]] int load(const XmlSource& source, std::string_view signId);
    // The digest phase: file references are looked up in `referenceDirs` in order, then
    // by the URI alone, and read through `files` (the signature's byte budget).
    [[nodiscard]] int calcDigests(const std::vector<std::string>& referenceDirs, XmlFileReader& files);
    // The signing phase.
    [[nodiscard]] int sign(XmlSigner& signer);
    // The document as UTF-8 text: its declaration, the DOCTYPE where it was, the content,
    // in the line breaks the template used.
    [[nodiscard]] int serialise(std::string& text) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace kora::xml
