// Decoding the request text of a POST's "Parameter" field.
#include "Veltra/RequestText.h"

#include "VeltraUtil/Base64.h"

namespace kora::veltra {

SecretBytes decodeParameter(std::string_view parameter) {
    // Sized to the parameter; the view below covers only the length that unescapeBase64Percent
    // returns.
    SecretBytes base64(parameter.size());
    const std::string_view unescaped(reinterpret_cast<const char*>(base64.data()),
                                     unescapeBase64Percent(parameter, reinterpret_cast<char*>(base64.data())));
    SecretBytes decoded(base64DecodedMaxLength(unescaped.size()) + 1);
    decoded.resize(base64DecodePrefixInto(unescaped, decoded.data()));
    // The trailing NUL lets callers read the bytes as a C string; the extra byte reserved above
    // leaves room for it.
    decoded.push_back(0);
    return decoded;
}

} // namespace kora::veltra
