// Text forms of component results: list results flattened to "a;b;c;", request texts as
// COM strings.
#include <cstdio>
#include <cstring>
#include <string>

#include "AdapterState.h"
#include "VeltraUtil/HeapText.h"
#include "com/SafeArray.h"

namespace kora::adapter {

// Works on a copy so the caller's VARIANT is left untouched; a failed copy gives "". In an array
// of VARIANTs, each element adds its text followed by ';'. For example, elements {"a", 7} give
// "a;7;", and elements of other types add only ";".
std::string flattenVariantResult(const com::VARIANT& value) {
    using namespace kora::com;
    VARIANT copy;
    VariantInit(&copy);
    if (FAILED(VariantCopy(&copy, &value))) return {};
    std::string text;
    if ((copy.vt & 0xB) == 0xB) {
        text.push_back(copy.boolVal != 0 ? '1' : '0');
    } else if ((copy.vt & VT_ARRAY) != 0 && copy.parray != nullptr) {
        // If the bounds are not written, 0 and -1 make the loop run no times.
        LONG lower = 0;
        LONG upper = -1;
        SafeArrayGetLBound(copy.parray, 1, &lower);
        SafeArrayGetUBound(copy.parray, 1, &upper);
        const VARTYPE elementType = static_cast<VARTYPE>(copy.vt & ~VT_ARRAY);
        for (LONG i = lower; i <= upper; ++i) {
            // An array whose elements are not VARIANTs adds nothing at any index, not even the
            // ';'.
            if (elementType != VT_VARIANT) {
                std::printf("Error!! value->vt & ~VT_ARRAY = %d\n", static_cast<int>(elementType));
                continue;
            }
            VARIANT element;
            VariantInit(&element);
            if (SUCCEEDED(SafeArrayGetElement(copy.parray, &i, &element))) {
                if (element.vt == VT_BSTR) {
                    if (const auto utf8 = bstrToUtf8(element.bstrVal)) text += *utf8;
                } else if (element.vt == VT_I4) {
                    text += std::to_string(element.lVal);
                } else if (element.vt == VT_INT) {
                    text += std::to_string(element.intVal);
                }
            }
            VariantClear(&element);
            text += ';';
        }
    }
    VariantClear(&copy);
    return text;
}

// An absent key gives null. The UTF-8 copy is wiped before HeapText frees it. release() hands the
// COM string to the caller, and ReadParameters wipes and frees it.
com::BSTR getJsonMapBSTR(const JsonMap* map, const char* key) {
    HeapText value(getJsonMapValue(map, key));
    if (!value) return nullptr;
    com::BStr text = com::BStr::fromUtf8(value.get());
    kora::secureWipe(value.get(), std::strlen(value.get()));
    return text.release();
}

} // namespace kora::adapter
