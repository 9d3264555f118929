/*
 * Describes each method of the dual interface as one entry (dispatch id, name, ordered parameter
 * names and kinds, result kind and a lambda that calls the method) and looks entries up by UTF-16
 * name, UTF-8 name or dispatch id. A caller finds an entry, fills CallArgs by the parameter list,
 * runs the lambda on an object and reads the CallResult field named by the result kind. The lambda
 * returns the method's HRESULT unchanged. The table is immutable and has static storage, so
 * returned pointers and spans stay valid for the life of the program.
 */
#include "KoraLxGPKICrypt/InterfaceMembers.h"

#include <strings.h>

namespace kora::component {
namespace {

using I = IKoraLxGPKICrypt;
using A = const CallArgs&;
using R = CallResult&;
// Short names for the parameter kinds so each table row fits on a line or two.
constexpr ParamKind T = ParamKind::text;
// The table lists the members in the interface's slot order. Dispatch ids rise in that order but
// have gaps: 23, 28, 35 to 37, 42, 69 and 70 are absent, and so is 1. Adding or removing a row
// must also change the 62 in the static_assert below, or the build stops.
constexpr ParamKind N = ParamKind::integer;

// clang-format off
constexpr InterfaceMember kMembers[] = {
    {2, "get_lastError", {}, ResultKind::integer,
     [](I& o, A, R r) { return o.get_lastError(&r.integer); }},
    {3, "GPKI_EnumCerts", {{{"iFlags", N}}}, ResultKind::list,
     [](I& o, A a, R r) { return o.GPKI_EnumCerts(a.integer[0], &r.list); }},
    {4, "CAPICertGetSerialNumber", {{{"strCert", T}, {"iFlags", N}}}, ResultKind::text,
     [](I& o, A a, R r) { return o.CAPICertGetSerialNumber(a.text[0], a.integer[1], &r.text); }},
    {5, "CAPICertGetIssuer", {{{"strCert", T}, {"iFlags", N}}}, ResultKind::text,
     [](I& o, A a, R r) { return o.CAPICertGetIssuer(a.text[0], a.integer[1], &r.text); }},
    {6, "CAPICertGetSubject", {{{"strCert", T}, {"iFlags", N}}}, ResultKind::text,
     [](I& o, A a, R r) { return o.CAPICertGetSubject(a.text[0], a.integer[1], &r.text); }},
    {7, "GPKI_GetTailOfCitizenID", {{{"strCert", T}, {"iFlags", N}}}, ResultKind::text,
     [](I& o, A a, R r) { return o.GPKI_GetTailOfCitizenID(a.text[0], a.integer[1], &r.text); }},
    {8, "GPKI_GetCertType", {{{"strCert", T}, {"iFlags", N}}}, ResultKind::integer,
     [](I& o, A a, R r) { return o.GPKI_GetCertType(a.text[0], a.integer[1], &r.integer); }},
    {9, "GPKI_GetOrganizationID", {{{"strCert", T}, {"iFlags", N}}}, ResultKind::text,
     [](I& o, A a, R r) { return o.GPKI_GetOrganizationID(a.text[0], a.integer[1], &r.text); }},
    {10, "GPKI_GetCardHolderRank", {{{"strCert", T}, {"iFlags", N}}}, ResultKind::text,
     [](I& o, A a, R r) { return o.GPKI_GetCardHolderRank(a.text[0], a.integer[1], &r.text); }},
    {11, "GPKI_GetCertTypeOID", {{{"strCert", T}, {"iFlags", N}}}, ResultKind::text,
     [](I& o, A a, R r) { return o.GPKI_GetCertTypeOID(a.text[0], a.integer[1], &r.text); }},
    {12, "GPKI_GetEntityOID", {{{"cert", T}, {"iFlags", N}}}, ResultKind::text,
     [](I& o, A a, R r) { return o.GPKI_GetEntityOID(a.text[0], a.integer[1], &r.text); }},
    {13, "CAPICertGetPublicKey", {{{"strCert", T}, {"iFlags", N}}}, ResultKind::text,
     [](I& o, A a, R r) { return o.CAPICertGetPublicKey(a.text[0], a.integer[1], &r.text); }},
    {14, "CAPICertGetNotBefore", {{{"strCert", T}, {"iFlags", N}}}, ResultKind::text,
     [](I& o, A a, R r) { return o.CAPICertGetNotBefore(a.text[0], a.integer[1], &r.text); }},
    {15, "CAPICertGetNotAfter", {{{"strCert", T}, {"iFlags", N}}}, ResultKind::text,
     [](I& o, A a, R r) { return o.CAPICertGetNotAfter(a.text[0], a.integer[1], &r.text); }},
    {16, "CAPICertGetVersion", {{{"strCert", T}, {"iFlags", N}}}, ResultKind::text,
     [](I& o, A a, R r) { return o.CAPICertGetVersion(a.text[0], a.integer[1], &r.text); }},
    {17, "GPKI_EncryptByCert", {{{"strCert", T}, {"strData", T}, {"iFlags", N}}}, ResultKind::text,
     [](I& o, A a, R r) { return o.GPKI_EncryptByCert(a.text[0], a.text[1], a.integer[2], &r.text); }},
    {18, "GPKI_Decrypt", {{{"strCipher", T}, {"iFlags", N}, {"iKeyUsage", N}}}, ResultKind::text,
     [](I& o, A a, R r) { return o.GPKI_Decrypt(a.text[0], a.integer[1], a.integer[2], &r.text); }},
    {19, "GPKI_Decrypt2File", {{{"strCipher", T}, {"strOutFilePath", T}, {"iFlags", N}, {"iKeyUsage", N}}},
     ResultKind::integer,
     [](I& o, A a, R r) { return o.GPKI_Decrypt2File(a.text[0], a.text[1], a.integer[2], a.integer[3], &r.integer); }},
    {20, "GPKI_XMLSignTemplate", {{{"bstrPIN", T}, {"bstrXML", T}, {"bstrSignId", T}, {"iFlags", N}}}, ResultKind::text,
     [](I& o, A a, R r) { return o.GPKI_XMLSignTemplate(a.text[0], a.text[1], a.text[2], a.integer[3], &r.text); }},
    {21, "GPKI_SetReaderSlot", {{{"iFlags", N}, {"slot", N}}}, ResultKind::integer,
     [](I& o, A a, R r) { return o.GPKI_SetReaderSlot(a.integer[0], a.integer[1], &r.integer); }},
    {22, "GPKI_EnumCertsToString", {{{"iFlags", N}}}, ResultKind::text,
     [](I& o, A a, R r) { return o.GPKI_EnumCertsToString(a.integer[0], &r.text); }},
    {24, "GPKI_Base64Encode", {{{"srcData", T}, {"codePage", T}}}, ResultKind::text,
     [](I& o, A a, R r) { return o.GPKI_Base64Encode(a.text[0], a.text[1], &r.text); }},
    {25, "GPKI_Base64Decode", {{{"base64String", T}, {"outCodePage", T}}}, ResultKind::text,
     [](I& o, A a, R r) { return o.GPKI_Base64Decode(a.text[0], a.text[1], &r.text); }},
    {26, "GPKI_DecryptEx", {{{"sOptPIN", T}, {"strCipher", T}, {"iFlags", N}, {"iKeyUsage", N}}}, ResultKind::text,
     [](I& o, A a, R r) { return o.GPKI_DecryptEx(a.text[0], a.text[1], a.integer[2], a.integer[3], &r.text); }},
    {27, "GPKI_SignDataInit", {{{"sOptPIN", T}, {"lFlags", N}}}, ResultKind::integer,
     [](I& o, A a, R r) { return o.GPKI_SignDataInit(a.text[0], a.integer[1], &r.integer); }},
    {29, "GPKI_SignDataFinal", {{{"lFlags", N}}}, ResultKind::integer,
     [](I& o, A a, R r) { return o.GPKI_SignDataFinal(a.integer[0], &r.integer); }},
    {30, "GPKI_XMLSignTemplateFile", {{{"bstrPIN", T}, {"bstrXMLFilePath", T}, {"bstrSignId", T}, {"iFlags", N}}},
     ResultKind::text,
     [](I& o, A a, R r) { return o.GPKI_XMLSignTemplateFile(a.text[0], a.text[1], a.text[2], a.integer[3], &r.text); }},
    {31, "GPKI_XMLCalcTemplateDigest", {{{"bstrXML", T}, {"bstrSignId", T}}}, ResultKind::text,
     [](I& o, A a, R r) { return o.GPKI_XMLCalcTemplateDigest(a.text[0], a.text[1], &r.text); }},
    {32, "GPKI_XMLCalcTemplateFileDigest", {{{"bstrXMLFilePath", T}, {"bstrSignId", T}}}, ResultKind::text,
     [](I& o, A a, R r) { return o.GPKI_XMLCalcTemplateFileDigest(a.text[0], a.text[1], &r.text); }},
    {33, "GPKI_XMLSignTemplateDigest", {{{"bstrPIN", T}, {"bstrXML", T}, {"bstrSignId", T}, {"iFlags", N}}},
     ResultKind::text,
     [](I& o, A a, R r) { return o.GPKI_XMLSignTemplateDigest(a.text[0], a.text[1], a.text[2], a.integer[3], &r.text); }},
    {34, "GPKI_ReadFile", {{{"strFilepath", T}, {"flags", N}}}, ResultKind::text,
     [](I& o, A a, R r) { return o.GPKI_ReadFile(a.text[0], a.integer[1], &r.text); }},
    {38, "GPKI_XMLSignTemplateFileUpdate", {{{"bstrXMLFilePath", T}, {"bstrSignId", T}, {"iFlags", N}}},
     ResultKind::text,
     [](I& o, A a, R r) { return o.GPKI_XMLSignTemplateFileUpdate(a.text[0], a.text[1], a.integer[2], &r.text); }},
    {39, "GPKI_SignInit", {{{"sOptPIN", T}, {"lFlags", N}}}, ResultKind::integer,
     [](I& o, A a, R r) { return o.GPKI_SignInit(a.text[0], a.integer[1], &r.integer); }},
    {40, "GPKI_SignFinal", {{{"lFlags", N}}}, ResultKind::integer,
     [](I& o, A a, R r) { return o.GPKI_SignFinal(a.integer[0], &r.integer); }},
    {41, "GPKI_XMLSignTemplateDigestUpdate", {{{"bstrXML", T}, {"bstrSignId", T}, {"iFlags", N}}}, ResultKind::text,
     [](I& o, A a, R r) { return o.GPKI_XMLSignTemplateDigestUpdate(a.text[0], a.text[1], a.integer[2], &r.text); }},
    {43, "GPKI_SetPKCS11Driver", {{{"bPath", T}}}, ResultKind::integer,
     [](I& o, A a, R r) { return o.GPKI_SetPKCS11Driver(a.text[0], &r.integer); }},
    {44, "SetXMLReferenceDirs", {{{"bstrMultiRefDir", T}}}, ResultKind::none,
     [](I& o, A a, R) { return o.SetXMLReferenceDirs(a.text[0]); }},
    {45, "GPKI_GetSerialNumber", {}, ResultKind::text,
     [](I& o, A, R r) { return o.GPKI_GetSerialNumber(&r.text); }},
    {46, "GPKI_RSADecrypt", {{{"strCipher", T}, {"strPinCode", T}, {"iFlags", N}}}, ResultKind::text,
     [](I& o, A a, R r) { return o.GPKI_RSADecrypt(a.text[0], a.text[1], a.integer[2], &r.text); }},
    {47, "GPKI_RSAEncryptByCert", {{{"strCert", T}, {"strData", T}, {"iFlags", N}}}, ResultKind::text,
     [](I& o, A a, R r) { return o.GPKI_RSAEncryptByCert(a.text[0], a.text[1], a.integer[2], &r.text); }},
    {48, "GPKI_XMLSignTemplateUpdate", {{{"bstrXML", T}, {"bstrSignId", T}, {"iFlags", N}}}, ResultKind::text,
     [](I& o, A a, R r) { return o.GPKI_XMLSignTemplateUpdate(a.text[0], a.text[1], a.integer[2], &r.text); }},
    {49, "GPKI_XMLSignTemplateFile2File",
     {{{"bstrPIN", T}, {"bstrInXMLFilePath", T}, {"bstrOutXMLFilePath", T}, {"bstrSignId", T}, {"iFlags", N}}},
     ResultKind::integer,
     [](I& o, A a, R r) {
         // Arguments are read at their parameter's position in the array of their kind: here the
         // four texts are text[0] to text[3] and the flags are integer[4]. CallArgs must therefore
         // fill each value at its position in the list, and the unused slots of each array are
         // never read.
         return o.GPKI_XMLSignTemplateFile2File(a.text[0], a.text[1], a.text[2], a.text[3], a.integer[4], &r.integer);
     }},
    {50, "GPKI_XMLSignTemplateDigest2File",
     {{{"bstrPIN", T}, {"bstrXML", T}, {"bstrOutXMLFilePath", T}, {"bstrSignId", T}, {"iFlags", N}}},
     ResultKind::integer,
     [](I& o, A a, R r) {
         // Each lambda writes only the CallResult field its entry's result kind names: r.integer
         // here, r.text for text entries, r.list for GPKI_EnumCerts. The two ResultKind::none
         // entries leave r untouched.
         return o.GPKI_XMLSignTemplateDigest2File(a.text[0], a.text[1], a.text[2], a.text[3], a.integer[4], &r.integer);
     }},
    {51, "GPKI_GetAttributeCert", {{{"strReader", T}, {"strPIN", T}, {"iFlags", N}}}, ResultKind::text,
     [](I& o, A a, R r) { return o.GPKI_GetAttributeCert(a.text[0], a.text[1], a.integer[2], &r.text); }},
    {52, "SetCodePage", {{{"codePage", N}}}, ResultKind::none,
     [](I& o, A a, R) { return o.SetCodePage(a.integer[0]); }},
    {53, "GPKI_GetSlotCount", {}, ResultKind::integer,
     [](I& o, A, R r) { return o.GPKI_GetSlotCount(&r.integer); }},
    {54, "GPKI_VerifyPIN", {{{"bPIN", T}, {"iFlags", N}}}, ResultKind::integer,
     [](I& o, A a, R r) { return o.GPKI_VerifyPIN(a.text[0], a.integer[1], &r.integer); }},
    {55, "GPKI_GetErrorPINCount", {}, ResultKind::integer,
     [](I& o, A, R r) { return o.GPKI_GetErrorPINCount(&r.integer); }},
    {56, "GetVersion", {{{"flag", N}}}, ResultKind::text,
     [](I& o, A a, R r) { return o.GetVersion(a.integer[0], &r.text); }},
    {57, "GPKI_SignData", {{{"sOptPIN", T}, {"sData", T}, {"signcodepage", T}, {"iFlags", N}}}, ResultKind::text,
     [](I& o, A a, R r) { return o.GPKI_SignData(a.text[0], a.text[1], a.text[2], a.integer[3], &r.text); }},
    {58, "GPKI_SignDataUpdate", {{{"sData", T}, {"signcodepage", T}, {"iFlags", N}, {"iHashFlag", N}}},
     ResultKind::text,
     [](I& o, A a, R r) { return o.GPKI_SignDataUpdate(a.text[0], a.text[1], a.integer[2], a.integer[3], &r.text); }},
    {59, "GPKI_PureSign",
     {{{"sOptPIN", T}, {"sData", T}, {"signcodepage", T}, {"iFlags", N}, {"iHashFlag", N}}}, ResultKind::text,
     [](I& o, A a, R r) {
         // Mixed order works the same way: three texts at 0 to 2, then iFlags at integer[3] and
         // iHashFlag at integer[4].
         return o.GPKI_PureSign(a.text[0], a.text[1], a.text[2], a.integer[3], a.integer[4], &r.text);
     }},
    {60, "CryptCertGetSignatureAlgorithm", {{{"strCert", T}, {"iFlags", N}}}, ResultKind::text,
     [](I& o, A a, R r) { return o.CryptCertGetSignatureAlgorithm(a.text[0], a.integer[1], &r.text); }},
    {61, "CryptSignatureGetAlgorithm", {{{"strSignature", T}, {"iFlags", N}, {"index", N}}}, ResultKind::text,
     [](I& o, A a, R r) { return o.CryptSignatureGetAlgorithm(a.text[0], a.integer[1], a.integer[2], &r.text); }},
    {62, "GPKI_SignInitLogin", {{{"sOptPIN", T}, {"lFlags", N}}}, ResultKind::integer,
     [](I& o, A a, R r) { return o.GPKI_SignInitLogin(a.text[0], a.integer[1], &r.integer); }},
    {63, "GPKI_DetectCard", {{{"iFlags", N}}}, ResultKind::integer,
     [](I& o, A a, R r) { return o.GPKI_DetectCard(a.integer[0], &r.integer); }},
    {64, "GPKI_GetCachedCert", {}, ResultKind::text,
     [](I& o, A, R r) { return o.GPKI_GetCachedCert(&r.text); }},
    {65, "GPKI_CertGetSubjectDirectoryAttrs", {{{"strCert", T}, {"strOID", T}, {"iFlags", N}}}, ResultKind::text,
     [](I& o, A a, R r) { return o.GPKI_CertGetSubjectDirectoryAttrs(a.text[0], a.text[1], a.integer[2], &r.text); }},
    {66, "CryptCertGetExtension", {{{"strCert", T}, {"iFlags", N}}}, ResultKind::text,
     [](I& o, A a, R r) { return o.CryptCertGetExtension(a.text[0], a.integer[1], &r.text); }},
    {67, "DetectReplug", {{{"iFlags", N}, {"iReplugTime", N}}}, ResultKind::integer,
     [](I& o, A a, R r) { return o.DetectReplug(a.integer[0], a.integer[1], &r.integer); }},
    {68, "GPKI_ChangePIN", {{{"OldPIN", T}, {"NewPIN", T}, {"iFlags", N}}}, ResultKind::integer,
     [](I& o, A a, R r) { return o.GPKI_ChangePIN(a.text[0], a.text[1], a.integer[2], &r.integer); }},
    {71, "VerifyURL", {{{"OutURL", T}, {"iFlags", N}}}, ResultKind::integer,
     [](I& o, A a, R r) { return o.VerifyURL(a.text[0], a.integer[1], &r.integer); }},
};
// clang-format on

static_assert(std::size(kMembers) == 62, "the interface has 62 members");

// Folds only ASCII A to Z, so u"gpki_enumcerts" matches "GPKI_EnumCerts", while any other
// character must match exactly. The size check compares UTF-16 code units with bytes, which agree
// because every table name is ASCII.
bool equalsIgnoringCase(std::u16string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i];
        // Widening through unsigned char keeps a byte of 0x80 or above at U+0080 to U+00FF instead
        // of sign-extending it to a large code unit.
        char16_t y = static_cast<unsigned char>(b[i]);
        if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
        if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
        if (x != y) return false;
    }
    return true;
}

} // namespace

// A view of the whole table in slot order. It points at static storage, so it never dangles.
std::span<const InterfaceMember> interfaceMembers() noexcept { return kMembers; }

// Linear scan: the first entry in table order whose name matches wins, and an unknown name gives
// nullptr.
const InterfaceMember* findMemberByName(std::u16string_view name) noexcept {
    for (const auto& member : kMembers)
        if (equalsIgnoringCase(name, member.name)) return &member;
    return nullptr;
}

// The same search for narrow names. Case is ignored only for ASCII letters when the C locale is in
// effect.
const InterfaceMember* findMemberByName(std::string_view name) noexcept {
    for (const auto& member : kMembers) {
        const std::string_view memberName(member.name);
        // Checking the sizes first lets the bounded compare cover every character of both names. A
        // name with an embedded NUL stops strncasecmp early, but it then differs from the member's
        // letter at that position, so it never matches.
        if (memberName.size() == name.size() && strncasecmp(memberName.data(), name.data(), name.size()) == 0)
            return &member;
    }
    return nullptr;
}

// Linear scan by id. An id in the table's gaps, or one outside 2 to 71, gives nullptr.
const InterfaceMember* findMemberByDispId(com::DISPID dispId) noexcept {
    for (const auto& member : kMembers)
        if (member.dispId == dispId) return &member;
    return nullptr;
}

} // namespace kora::component
