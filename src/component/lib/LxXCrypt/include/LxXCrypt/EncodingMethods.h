#pragma once
// Bodies of the component's base64 methods. The COM object converts its BSTR arguments
// and results as each function says, stores the returned code in lastError, and sets its
// out parameter only when the code is 0 (the functions leave theirs untouched otherwise).
#include <string>
#include <string_view>

namespace kora::component::methods {

// srcData: the COM text as given (UTF-16). codePageName: the bytes of the codePage
// argument in the component's code page ("MS950..." selects 950, anything else UTF-8).
// srcData is converted to bytes in the selected code page and encoded as line-broken
// base64 (a line feed after every 64 characters and at the end); base64String is that
// text (ASCII) ready for the BSTR. 5005 when either argument is empty or srcData does not
// convert.
[[nodiscard]] int GPKI_Base64Encode(std::u16string_view srcData, std::string_view codePageName,
                                    std::u16string& base64String);

// base64String: the COM text as given (UTF-16). outCodePageName: as codePageName above.
// base64String is converted to bytes in the selected code page and decoded; rtn is the
// decoded bytes read as text in that code page (bytes that do not convert become U+FFFD),
// ready for the BSTR. 5005 empty argument, 5008 malformed base64.
[[nodiscard]] int GPKI_Base64Decode(std::u16string_view base64String, std::string_view outCodePageName,
                                    std::u16string& rtn);

} // namespace kora::component::methods
