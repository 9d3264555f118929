/*
 * Declares the abstract interface that InterfaceMembers binds by name and dispatch id, together
 * with the class, interface and type-library identifiers and the texts that register the class.
 * The GUID in each comment is the brace form of the constant below it.
 */
#pragma once
// The component's dual interface. The order of the methods is the interface's slot order
// (after IDispatch's seven slots); callers bind to it directly. Every method returns S_OK
// and reports its outcome in its result and in get_lastError.
#include "com/Guid.h"
#include "com/Interfaces.h"
#include "com/Types.h"

namespace kora::component {

using com::BSTR;
using com::HRESULT;
using com::INT;
using com::LONG;
using com::VARIANT;

// {53A181BF-5DE4-4660-AD4E-B98C95FD5C60}
inline constexpr com::CLSID CLSID_KoraLxGPKICrypt{
    0x53A181BF, 0x5DE4, 0x4660, {0xAD, 0x4E, 0xB9, 0x8C, 0x95, 0xFD, 0x5C, 0x60}};
// {412A7526-8DBD-4C49-A3DD-4F5ED7051071}
inline constexpr com::IID IID_IKoraLxGPKICrypt{
    0x412A7526, 0x8DBD, 0x4C49, {0xA3, 0xDD, 0x4F, 0x5E, 0xD7, 0x05, 0x10, 0x71}};
// {D110D3D8-40B2-47DD-BA0D-97733DB9C628}, version 1.0
inline constexpr com::GUID LIBID_KoraLxGPKICryptATLLib{
    0xD110D3D8, 0x40B2, 0x47DD, {0xBA, 0x0D, 0x97, 0x73, 0x3D, 0xB9, 0xC6, 0x28}};

// The versioned name is the version-independent one plus ".1".
inline constexpr const char* kProgId = "KoraLxGPKICryptATL.KoraLxGPKICrypt.1";
inline constexpr const char* kVersionIndependentProgId = "KoraLxGPKICryptATL.KoraLxGPKICrypt";
inline constexpr const char* kClassDisplayName = "KoraLxGPKICrypt Class";
// Apartment threading in COM's sense: an object is called only on the thread of the apartment that
// created it.
inline constexpr const char* kThreadingModel = "Apartment";

// Inserting, removing or reordering a method shifts the slot of every later method and breaks
// callers bound to the old layout. The table in InterfaceMembers.cpp must follow the same change.
class IKoraLxGPKICrypt : public com::IDispatch {
public:
    // The first slot after IUnknown's three and IDispatch's four, index 7 counting from zero.
    virtual HRESULT get_lastError(LONG* rtn) = 0;
    // The table reports this VARIANT as ResultKind::list.
    virtual HRESULT GPKI_EnumCerts(LONG iFlags, VARIANT* certs) = 0;
    virtual HRESULT CAPICertGetSerialNumber(BSTR strCert, LONG iFlags, BSTR* SerialNumber) = 0;
    virtual HRESULT CAPICertGetIssuer(BSTR strCert, LONG iFlags, BSTR* strIssuer) = 0;
    // iFlags is INT here while its neighbours take LONG. The table reads both from a.integer, but
    // the declared type is part of the slot's binary signature.
    virtual HRESULT CAPICertGetSubject(BSTR strCert, INT iFlags, BSTR* strSubject) = 0;
    virtual HRESULT GPKI_GetTailOfCitizenID(BSTR strCert, LONG iFlags, BSTR* rtn) = 0;
    virtual HRESULT GPKI_GetCertType(BSTR strCert, LONG iFlags, LONG* rtn) = 0;
    virtual HRESULT GPKI_GetOrganizationID(BSTR strCert, LONG iFlags, BSTR* rtn) = 0;
    virtual HRESULT GPKI_GetCardHolderRank(BSTR strCert, LONG iFlags, BSTR* rtn) = 0;
    virtual HRESULT GPKI_GetCertTypeOID(BSTR strCert, LONG iFlags, BSTR* oid) = 0;
    virtual HRESULT GPKI_GetEntityOID(BSTR cert, LONG iFlags, BSTR* oid) = 0;
    virtual HRESULT CAPICertGetPublicKey(BSTR strCert, LONG iFlags, BSTR* strPublicKey) = 0;
    virtual HRESULT CAPICertGetNotBefore(BSTR strCert, LONG iFlags, BSTR* strNotBefore) = 0;
    virtual HRESULT CAPICertGetNotAfter(BSTR strCert, LONG iFlags, BSTR* strNotAfter) = 0;
    virtual HRESULT CAPICertGetVersion(BSTR strCert, LONG iFlags, BSTR* strVersion) = 0;
    virtual HRESULT GPKI_EncryptByCert(BSTR strCert, BSTR strData, LONG iFlags, BSTR* strP7Cipher) = 0;
    virtual HRESULT GPKI_Decrypt(BSTR strCipher, LONG iFlags, LONG iKeyUsage, BSTR* clear) = 0;
    virtual HRESULT GPKI_Decrypt2File(BSTR strCipher, BSTR strOutFilePath, LONG iFlags, LONG iKeyUsage,
                                      LONG* iRTN) = 0;
    virtual HRESULT GPKI_XMLSignTemplate(BSTR bstrPIN, BSTR bstrXML, BSTR bstrSignId, LONG iFlags,
                                         BSTR* pbstrXMLSignature) = 0;
    virtual HRESULT GPKI_SetReaderSlot(LONG iFlags, LONG slot, LONG* rtn) = 0;
    virtual HRESULT GPKI_EnumCertsToString(LONG iFlags, BSTR* certs) = 0;
    virtual HRESULT GPKI_Base64Encode(BSTR srcData, BSTR codePage, BSTR* base64String) = 0;
    virtual HRESULT GPKI_Base64Decode(BSTR base64String, BSTR outCodePage, BSTR* rtn) = 0;
    virtual HRESULT GPKI_DecryptEx(BSTR sOptPIN, BSTR strCipher, LONG iFlags, LONG iKeyUsage, BSTR* clear) = 0;
    virtual HRESULT GPKI_SignDataInit(BSTR sOptPIN, LONG lFlags, LONG* rtn) = 0;
    virtual HRESULT GPKI_SignDataFinal(LONG lFlags, LONG* rtn) = 0;
    virtual HRESULT GPKI_XMLSignTemplateFile(BSTR bstrPIN, BSTR bstrXMLFilePath, BSTR bstrSignId, LONG iFlags,
                                             BSTR* pbstrXMLSignature) = 0;
    virtual HRESULT GPKI_XMLCalcTemplateDigest(BSTR bstrXML, BSTR bstrSignId, BSTR* pbstrXMLSignature) = 0;
    virtual HRESULT GPKI_XMLCalcTemplateFileDigest(BSTR bstrXMLFilePath, BSTR bstrSignId,
                                                   BSTR* pbstrXMLSignature) = 0;
    virtual HRESULT GPKI_XMLSignTemplateDigest(BSTR bstrPIN, BSTR bstrXML, BSTR bstrSignId, LONG iFlags,
                                               BSTR* pbstrXMLSignature) = 0;
    virtual HRESULT GPKI_ReadFile(BSTR strFilepath, LONG flags, BSTR* bytesFile) = 0;
    virtual HRESULT GPKI_XMLSignTemplateFileUpdate(BSTR bstrXMLFilePath, BSTR bstrSignId, LONG iFlags,
                                                   BSTR* pbstrXMLSignature) = 0;
    virtual HRESULT GPKI_SignInit(BSTR sOptPIN, LONG lFlags, LONG* rtn) = 0;
    virtual HRESULT GPKI_SignFinal(LONG lFlags, LONG* rtn) = 0;
    virtual HRESULT GPKI_XMLSignTemplateDigestUpdate(BSTR bstrXML, BSTR bstrSignId, LONG iFlags,
                                                     BSTR* pbstrXMLSignature) = 0;
    virtual HRESULT GPKI_SetPKCS11Driver(BSTR bPath, LONG* rtn) = 0;
    virtual HRESULT SetXMLReferenceDirs(BSTR bstrMultiRefDir) = 0;
    virtual HRESULT GPKI_GetSerialNumber(BSTR* SerialNumber) = 0;
    virtual HRESULT GPKI_RSADecrypt(BSTR strCipher, BSTR strPinCode, LONG iFlags, BSTR* clear) = 0;
    virtual HRESULT GPKI_RSAEncryptByCert(BSTR strCert, BSTR strData, LONG iFlags, BSTR* strCipher) = 0;
    virtual HRESULT GPKI_XMLSignTemplateUpdate(BSTR bstrXML, BSTR bstrSignId, LONG iFlags,
                                               BSTR* pbstrXMLSignature) = 0;
    // The result is an INT* here, and the table passes &r.integer for it, as it does for the LONG*
    // results.
    virtual HRESULT GPKI_XMLSignTemplateFile2File(BSTR bstrPIN, BSTR bstrInXMLFilePath, BSTR bstrOutXMLFilePath,
                                                  BSTR bstrSignId, LONG iFlags, INT* rtn) = 0;
    virtual HRESULT GPKI_XMLSignTemplateDigest2File(BSTR bstrPIN, BSTR bstrXML, BSTR bstrOutXMLFilePath,
                                                    BSTR bstrSignId, LONG iFlags, INT* rtn) = 0;
    virtual HRESULT GPKI_GetAttributeCert(BSTR strReader, BSTR strPIN, LONG iFlags, BSTR* strCert) = 0;
    virtual HRESULT SetCodePage(INT codePage) = 0;
    virtual HRESULT GPKI_GetSlotCount(LONG* SlotCount) = 0;
    virtual HRESULT GPKI_VerifyPIN(BSTR bPIN, LONG iFlags, LONG* ret) = 0;
    virtual HRESULT GPKI_GetErrorPINCount(LONG* FailCount) = 0;
    virtual HRESULT GetVersion(LONG flag, BSTR* ver) = 0;
    virtual HRESULT GPKI_SignData(BSTR sOptPIN, BSTR sData, BSTR signcodepage, LONG iFlags,
                                  BSTR* poutSignature) = 0;
    virtual HRESULT GPKI_SignDataUpdate(BSTR sData, BSTR signcodepage, LONG iFlags, LONG iHashFlag,
                                        BSTR* poutSignature) = 0;
    virtual HRESULT GPKI_PureSign(BSTR sOptPIN, BSTR sData, BSTR signcodepage, LONG iFlags, LONG iHashFlag,
                                  BSTR* poutSignature) = 0;
    virtual HRESULT CryptCertGetSignatureAlgorithm(BSTR strCert, LONG iFlags, BSTR* strSigAlgo) = 0;
    virtual HRESULT CryptSignatureGetAlgorithm(BSTR strSignature, LONG iFlags, LONG index, BSTR* strSigAlgo) = 0;
    virtual HRESULT GPKI_SignInitLogin(BSTR sOptPIN, LONG lFlags, LONG* ret) = 0;
    virtual HRESULT GPKI_DetectCard(LONG iFlags, LONG* iCardType) = 0;
    virtual HRESULT GPKI_GetCachedCert(BSTR* cert) = 0;
    virtual HRESULT GPKI_CertGetSubjectDirectoryAttrs(BSTR strCert, BSTR strOID, LONG iFlags, BSTR* rtn) = 0;
    virtual HRESULT CryptCertGetExtension(BSTR strCert, INT iFlags, BSTR* strExtension) = 0;
    // All three values are INT, unlike most methods, which take LONG.
    virtual HRESULT DetectReplug(INT iFlags, INT iReplugTime, INT* rtn) = 0;
    virtual HRESULT GPKI_ChangePIN(BSTR OldPIN, BSTR NewPIN, LONG iFlags, LONG* rtn) = 0;
    // The 62nd method, at slot index 68 (7 + 61).
    virtual HRESULT VerifyURL(BSTR OutURL, INT iFlags, INT* ret) = 0;

protected:
    // Protected special members let only a derived class construct, copy or destroy the interface
    // part. Code holding an IKoraLxGPKICrypt* cannot delete it or copy it as that type.
    IKoraLxGPKICrypt() = default;
    IKoraLxGPKICrypt(const IKoraLxGPKICrypt&) = default;
    IKoraLxGPKICrypt& operator=(const IKoraLxGPKICrypt&) = default;
    ~IKoraLxGPKICrypt() = default;
};

} // namespace kora::component
