#pragma once
// CKoraLxGPKICrypt: the component's one creatable class, behind IKoraLxGPKICrypt.
// Every method returns S_OK; its outcome is in its result and in lastError.
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "VeltraUtil/SecretBuffer.h"

#include "KoraLxGPKICrypt/IKoraLxGPKICrypt.h"
#include "LxXGPKICrypt/GPKISession.h"

namespace kora::component {

class CKoraLxGPKICrypt final : public IKoraLxGPKICrypt {
public:
    CKoraLxGPKICrypt();
    virtual ~CKoraLxGPKICrypt();
    CKoraLxGPKICrypt(const CKoraLxGPKICrypt&) = delete;
    CKoraLxGPKICrypt& operator=(const CKoraLxGPKICrypt&) = delete;

    // IUnknown
    HRESULT QueryInterface(com::REFIID iid, void** object) override;
    com::ULONG AddRef() override;
    com::ULONG Release() override;

    // IDispatch: names and DISPIDs of the interface's members.
    HRESULT GetTypeInfoCount(com::UINT* count) override;
    HRESULT GetTypeInfo(com::UINT index, com::LCID lcid, com::ITypeInfo** typeInfo) override;
    HRESULT GetIDsOfNames(com::REFIID iid, com::LPOLESTR* names, com::UINT count, com::LCID lcid,
                          com::DISPID* dispIds) override;
    HRESULT Invoke(com::DISPID dispId, com::REFIID iid, com::LCID lcid, com::WORD flags, com::DISPPARAMS* params,
                   VARIANT* result, com::EXCEPINFO* excepInfo, com::UINT* argErr) override;

    // IKoraLxGPKICrypt
    HRESULT get_lastError(LONG* rtn) override;
    HRESULT GPKI_EnumCerts(LONG iFlags, VARIANT* certs) override;
    HRESULT CAPICertGetSerialNumber(BSTR strCert, LONG iFlags, BSTR* SerialNumber) override;
    HRESULT CAPICertGetIssuer(BSTR strCert, LONG iFlags, BSTR* strIssuer) override;
    HRESULT CAPICertGetSubject(BSTR strCert, INT iFlags, BSTR* strSubject) override;
    HRESULT GPKI_GetTailOfCitizenID(BSTR strCert, LONG iFlags, BSTR* rtn) override;
    HRESULT GPKI_GetCertType(BSTR strCert, LONG iFlags, LONG* rtn) override;
    HRESULT GPKI_GetOrganizationID(BSTR strCert, LONG iFlags, BSTR* rtn) override;
    HRESULT GPKI_GetCardHolderRank(BSTR strCert, LONG iFlags, BSTR* rtn) override;
    HRESULT GPKI_GetCertTypeOID(BSTR strCert, LONG iFlags, BSTR* oid) override;
    HRESULT GPKI_GetEntityOID(BSTR cert, LONG iFlags, BSTR* oid) override;
    HRESULT CAPICertGetPublicKey(BSTR strCert, LONG iFlags, BSTR* strPublicKey) override;
    HRESULT CAPICertGetNotBefore(BSTR strCert, LONG iFlags, BSTR* strNotBefore) override;
    HRESULT CAPICertGetNotAfter(BSTR strCert, LONG iFlags, BSTR* strNotAfter) override;
    HRESULT CAPICertGetVersion(BSTR strCert, LONG iFlags, BSTR* strVersion) override;
    HRESULT GPKI_EncryptByCert(BSTR strCert, BSTR strData, LONG iFlags, BSTR* strP7Cipher) override;
    HRESULT GPKI_Decrypt(BSTR strCipher, LONG iFlags, LONG iKeyUsage, BSTR* clear) override;
    HRESULT GPKI_Decrypt2File(BSTR strCipher, BSTR strOutFilePath, LONG iFlags, LONG iKeyUsage,
                              LONG* iRTN) override;
    HRESULT GPKI_XMLSignTemplate(BSTR bstrPIN, BSTR bstrXML, BSTR bstrSignId, LONG iFlags,
                                 BSTR* pbstrXMLSignature) override;
    HRESULT GPKI_SetReaderSlot(LONG iFlags, LONG slot, LONG* rtn) override;
    HRESULT GPKI_EnumCertsToString(LONG iFlags, BSTR* certs) override;
    HRESULT GPKI_Base64Encode(BSTR srcData, BSTR codePage, BSTR* base64String) override;
    HRESULT GPKI_Base64Decode(BSTR base64String, BSTR outCodePage, BSTR* rtn) override;
    HRESULT GPKI_DecryptEx(BSTR sOptPIN, BSTR strCipher, LONG iFlags, LONG iKeyUsage, BSTR* clear) override;
    HRESULT GPKI_SignDataInit(BSTR sOptPIN, LONG lFlags, LONG* rtn) override;
    HRESULT GPKI_SignDataFinal(LONG lFlags, LONG* rtn) override;
    HRESULT GPKI_XMLSignTemplateFile(BSTR bstrPIN, BSTR bstrXMLFilePath, BSTR bstrSignId, LONG iFlags,
                                     BSTR* pbstrXMLSignature) override;
    HRESULT GPKI_XMLCalcTemplateDigest(BSTR bstrXML, BSTR bstrSignId, BSTR* pbstrXMLSignature) override;
    HRESULT GPKI_XMLCalcTemplateFileDigest(BSTR bstrXMLFilePath, BSTR bstrSignId, BSTR* pbstrXMLSignature) override;
    HRESULT GPKI_XMLSignTemplateDigest(BSTR bstrPIN, BSTR bstrXML, BSTR bstrSignId, LONG iFlags,
                                       BSTR* pbstrXMLSignature) override;
    HRESULT GPKI_ReadFile(BSTR strFilepath, LONG flags, BSTR* bytesFile) override;
    HRESULT GPKI_XMLSignTemplateFileUpdate(BSTR bstrXMLFilePath, BSTR bstrSignId, LONG iFlags,
                                           BSTR* pbstrXMLSignature) override;
    HRESULT GPKI_SignInit(BSTR sOptPIN, LONG lFlags, LONG* rtn) override;
    HRESULT GPKI_SignFinal(LONG lFlags, LONG* rtn) override;
    HRESULT GPKI_XMLSignTemplateDigestUpdate(BSTR bstrXML, BSTR bstrSignId, LONG iFlags,
                                             BSTR* pbstrXMLSignature) override;
    HRESULT GPKI_SetPKCS11Driver(BSTR bPath, LONG* rtn) override;
    HRESULT SetXMLReferenceDirs(BSTR bstrMultiRefDir) override;
    HRESULT GPKI_GetSerialNumber(BSTR* SerialNumber) override;
    HRESULT GPKI_RSADecrypt(BSTR strCipher, BSTR strPinCode, LONG iFlags, BSTR* clear) override;
    HRESULT GPKI_RSAEncryptByCert(BSTR strCert, BSTR strData, LONG iFlags, BSTR* strCipher) override;
    HRESULT GPKI_XMLSignTemplateUpdate(BSTR bstrXML, BSTR bstrSignId, LONG iFlags, BSTR* pbstrXMLSignature) override;
    HRESULT GPKI_XMLSignTemplateFile2File(BSTR bstrPIN, BSTR bstrInXMLFilePath, BSTR bstrOutXMLFilePath,
                                          BSTR bstrSignId, LONG iFlags, INT* rtn) override;
    HRESULT GPKI_XMLSignTemplateDigest2File(BSTR bstrPIN, BSTR bstrXML, BSTR bstrOutXMLFilePath, BSTR bstrSignId,
                                            LONG iFlags, INT* rtn) override;
    HRESULT GPKI_GetAttributeCert(BSTR strReader, BSTR strPIN, LONG iFlags, BSTR* strCert) override;
    HRESULT SetCodePage(INT codePage) override;
    HRESULT GPKI_GetSlotCount(LONG* SlotCount) override;
    HRESULT GPKI_VerifyPIN(BSTR bPIN, LONG iFlags, LONG* ret) override;
    HRESULT GPKI_GetErrorPINCount(LONG* FailCount) override;
    HRESULT GetVersion(LONG flag, BSTR* ver) override;
    HRESULT GPKI_SignData(BSTR sOptPIN, BSTR sData, BSTR signcodepage, LONG iFlags, BSTR* poutSignature) override;
    HRESULT GPKI_SignDataUpdate(BSTR sData, BSTR signcodepage, LONG iFlags, LONG iHashFlag,
                                BSTR* poutSignature) override;
    HRESULT GPKI_PureSign(BSTR sOptPIN, BSTR sData, BSTR signcodepage, LONG iFlags, LONG iHashFlag,
                          BSTR* poutSignature) override;
    HRESULT CryptCertGetSignatureAlgorithm(BSTR strCert, LONG iFlags, BSTR* strSigAlgo) override;
    HRESULT CryptSignatureGetAlgorithm(BSTR strSignature, LONG iFlags, LONG index, BSTR* strSigAlgo) override;
    HRESULT GPKI_SignInitLogin(BSTR sOptPIN, LONG lFlags, LONG* ret) override;
    HRESULT GPKI_DetectCard(LONG iFlags, LONG* iCardType) override;
    HRESULT GPKI_GetCachedCert(BSTR* cert) override;
    HRESULT GPKI_CertGetSubjectDirectoryAttrs(BSTR strCert, BSTR strOID, LONG iFlags, BSTR* rtn) override;
    HRESULT CryptCertGetExtension(BSTR strCert, INT iFlags, BSTR* strExtension) override;
    HRESULT DetectReplug(INT iFlags, INT iReplugTime, INT* rtn) override;
    HRESULT GPKI_ChangePIN(BSTR OldPIN, BSTR NewPIN, LONG iFlags, LONG* rtn) override;
    HRESULT VerifyURL(BSTR OutURL, INT iFlags, INT* ret) override;

    // Live objects of this class in the process (the library may be unloaded at zero).
    static long liveObjects() noexcept;

private:
    // A COM string argument as bytes in the object's code page; nothing for a null or
    // empty string or one that does not convert.
    std::optional<std::string> textArgument(BSTR text) const;
    std::optional<std::string> textArgument(BSTR text, int codePage) const;
    // A byte result as a new COM string in the object's (or the given) code page.
    BSTR textResult(std::string_view bytes) const;
    BSTR textResult(std::string_view bytes, int codePage) const;
    // The certificate queries share one shape: certificate text and flags in, text out.
    using CertificateTextQuery = int (*)(std::string_view strCert, int iFlags, std::string& result);
    HRESULT certificateTextMethod(CertificateTextQuery query, BSTR strCert, LONG iFlags, BSTR* result);
    // The data argument of the signing methods: converted by signcodepage ("MS950": Big5,
    // else UTF-8) and, with flag 0x2 or 0x1000, base64-decoded. Nothing when empty.
    std::optional<std::string> signingData(BSTR sData, BSTR signcodepage, LONG iFlags) const;
    // What every signing method shares: the data argument, one signer call over its
    // bytes, the signature back in the object's code page, the data wiped.
    template <class Signer>
    HRESULT signData(BSTR sData, BSTR signcodepage, LONG iFlags, BSTR* signature, Signer sign);
    // The PIN argument, or (when empty) the PIN the dialog asks for; the code of the dialog
    // when it cannot give one.
    int pinArgument(BSTR pin, SecretBytes& out) const;
    // The PIN of a signing method: as pinArgument, but with flag 0x1000 (no login of its
    // own) an empty PIN stays empty and no dialog is shown.
    int signingPin(BSTR pin, LONG flags, SecretBytes& out) const;
    // PEM texts of the token's certificates whose key usage has all bits of iFlags.
    int listCertificates(LONG iFlags, std::vector<std::string>& pems);
    // The card methods not available in this build: lastError 5004, result unset.
    HRESULT cardMethodNotAvailable(const char* method);

    std::atomic<com::ULONG> references_{1};
    bool urlVerified_ = false;
    int codePage_ = 950;
    LONG lastError_ = 0;
    LONG errorPINCount_ = 0;
    std::vector<std::string> xmlRefDirs_;
    gpki::GPKISession signSession_;
};

} // namespace kora::component
