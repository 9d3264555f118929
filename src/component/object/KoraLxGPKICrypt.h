#pragma once
// CKoraLxGPKICrypt: the component's methods, with the signatures of IKoraLxGPKICrypt.
// Callers never hold it directly: KoraLxGPKICryptObject (the COM object) runs every method
// inside its guard. Every method returns S_OK; its outcome is in its result and in
// lastError.
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "VeltraUtil/SecretBuffer.h"

#include "KoraLxGPKICrypt/IKoraLxGPKICrypt.h"
#include "LxXGPKICrypt/GPKISession.h"

namespace kora::xml {
struct XmlSource;
class XmlFileReader;
class XmlTemplate;
} // namespace kora::xml

namespace kora::component {

class CKoraLxGPKICrypt final {
public:
    CKoraLxGPKICrypt();
    ~CKoraLxGPKICrypt();
    CKoraLxGPKICrypt(const CKoraLxGPKICrypt&) = delete;
    CKoraLxGPKICrypt& operator=(const CKoraLxGPKICrypt&) = delete;

    // IKoraLxGPKICrypt
    HRESULT get_lastError(LONG* rtn);
    HRESULT GPKI_EnumCerts(LONG iFlags, VARIANT* certs);
    HRESULT CAPICertGetSerialNumber(BSTR strCert, LONG iFlags, BSTR* SerialNumber);
    HRESULT CAPICertGetIssuer(BSTR strCert, LONG iFlags, BSTR* strIssuer);
    HRESULT CAPICertGetSubject(BSTR strCert, INT iFlags, BSTR* strSubject);
    HRESULT GPKI_GetTailOfCitizenID(BSTR strCert, LONG iFlags, BSTR* rtn);
    HRESULT GPKI_GetCertType(BSTR strCert, LONG iFlags, LONG* rtn);
    HRESULT GPKI_GetOrganizationID(BSTR strCert, LONG iFlags, BSTR* rtn);
    HRESULT GPKI_GetCardHolderRank(BSTR strCert, LONG iFlags, BSTR* rtn);
    HRESULT GPKI_GetCertTypeOID(BSTR strCert, LONG iFlags, BSTR* oid);
    HRESULT GPKI_GetEntityOID(BSTR cert, LONG iFlags, BSTR* oid);
    HRESULT CAPICertGetPublicKey(BSTR strCert, LONG iFlags, BSTR* strPublicKey);
    HRESULT CAPICertGetNotBefore(BSTR strCert, LONG iFlags, BSTR* strNotBefore);
    HRESULT CAPICertGetNotAfter(BSTR strCert, LONG iFlags, BSTR* strNotAfter);
    HRESULT CAPICertGetVersion(BSTR strCert, LONG iFlags, BSTR* strVersion);
    HRESULT GPKI_EncryptByCert(BSTR strCert, BSTR strData, LONG iFlags, BSTR* strP7Cipher);
    HRESULT GPKI_Decrypt(BSTR strCipher, LONG iFlags, LONG iKeyUsage, BSTR* clear);
    HRESULT GPKI_Decrypt2File(BSTR strCipher, BSTR strOutFilePath, LONG iFlags, LONG iKeyUsage,
                              LONG* iRTN);
    HRESULT GPKI_XMLSignTemplate(BSTR bstrPIN, BSTR bstrXML, BSTR bstrSignId, LONG iFlags,
                                 BSTR* pbstrXMLSignature);
    HRESULT GPKI_SetReaderSlot(LONG iFlags, LONG slot, LONG* rtn);
    HRESULT GPKI_EnumCertsToString(LONG iFlags, BSTR* certs);
    HRESULT GPKI_Base64Encode(BSTR srcData, BSTR codePage, BSTR* base64String);
    HRESULT GPKI_Base64Decode(BSTR base64String, BSTR outCodePage, BSTR* rtn);
    HRESULT GPKI_DecryptEx(BSTR sOptPIN, BSTR strCipher, LONG iFlags, LONG iKeyUsage, BSTR* clear);
    HRESULT GPKI_SignDataInit(BSTR sOptPIN, LONG lFlags, LONG* rtn);
    HRESULT GPKI_SignDataFinal(LONG lFlags, LONG* rtn);
    HRESULT GPKI_XMLSignTemplateFile(BSTR bstrPIN, BSTR bstrXMLFilePath, BSTR bstrSignId, LONG iFlags,
                                     BSTR* pbstrXMLSignature);
    HRESULT GPKI_XMLCalcTemplateDigest(BSTR bstrXML, BSTR bstrSignId, BSTR* pbstrXMLSignature);
    HRESULT GPKI_XMLCalcTemplateFileDigest(BSTR bstrXMLFilePath, BSTR bstrSignId, BSTR* pbstrXMLSignature);
    HRESULT GPKI_XMLSignTemplateDigest(BSTR bstrPIN, BSTR bstrXML, BSTR bstrSignId, LONG iFlags,
                                       BSTR* pbstrXMLSignature);
    HRESULT GPKI_ReadFile(BSTR strFilepath, LONG flags, BSTR* bytesFile);
    HRESULT GPKI_XMLSignTemplateFileUpdate(BSTR bstrXMLFilePath, BSTR bstrSignId, LONG iFlags,
                                           BSTR* pbstrXMLSignature);
    HRESULT GPKI_SignInit(BSTR sOptPIN, LONG lFlags, LONG* rtn);
    HRESULT GPKI_SignFinal(LONG lFlags, LONG* rtn);
    HRESULT GPKI_XMLSignTemplateDigestUpdate(BSTR bstrXML, BSTR bstrSignId, LONG iFlags,
                                             BSTR* pbstrXMLSignature);
    HRESULT GPKI_SetPKCS11Driver(BSTR bPath, LONG* rtn);
    HRESULT SetXMLReferenceDirs(BSTR bstrMultiRefDir);
    HRESULT GPKI_GetSerialNumber(BSTR* SerialNumber);
    HRESULT GPKI_RSADecrypt(BSTR strCipher, BSTR strPinCode, LONG iFlags, BSTR* clear);
    HRESULT GPKI_RSAEncryptByCert(BSTR strCert, BSTR strData, LONG iFlags, BSTR* strCipher);
    HRESULT GPKI_XMLSignTemplateUpdate(BSTR bstrXML, BSTR bstrSignId, LONG iFlags, BSTR* pbstrXMLSignature);
    HRESULT GPKI_XMLSignTemplateFile2File(BSTR bstrPIN, BSTR bstrInXMLFilePath, BSTR bstrOutXMLFilePath,
                                          BSTR bstrSignId, LONG iFlags, INT* rtn);
    HRESULT GPKI_XMLSignTemplateDigest2File(BSTR bstrPIN, BSTR bstrXML, BSTR bstrOutXMLFilePath, BSTR bstrSignId,
                                            LONG iFlags, INT* rtn);
    HRESULT GPKI_GetAttributeCert(BSTR strReader, BSTR strPIN, LONG iFlags, BSTR* strCert);
    HRESULT SetCodePage(INT codePage);
    HRESULT GPKI_GetSlotCount(LONG* SlotCount);
    HRESULT GPKI_VerifyPIN(BSTR bPIN, LONG iFlags, LONG* ret);
    HRESULT GPKI_GetErrorPINCount(LONG* FailCount);
    HRESULT GetVersion(LONG flag, BSTR* ver);
    HRESULT GPKI_SignData(BSTR sOptPIN, BSTR sData, BSTR signcodepage, LONG iFlags, BSTR* poutSignature);
    HRESULT GPKI_SignDataUpdate(BSTR sData, BSTR signcodepage, LONG iFlags, LONG iHashFlag,
                                BSTR* poutSignature);
    HRESULT GPKI_PureSign(BSTR sOptPIN, BSTR sData, BSTR signcodepage, LONG iFlags, LONG iHashFlag,
                          BSTR* poutSignature);
    HRESULT CryptCertGetSignatureAlgorithm(BSTR strCert, LONG iFlags, BSTR* strSigAlgo);
    HRESULT CryptSignatureGetAlgorithm(BSTR strSignature, LONG iFlags, LONG index, BSTR* strSigAlgo);
    HRESULT GPKI_SignInitLogin(BSTR sOptPIN, LONG lFlags, LONG* ret);
    HRESULT GPKI_DetectCard(LONG iFlags, LONG* iCardType);
    HRESULT GPKI_GetCachedCert(BSTR* cert);
    HRESULT GPKI_CertGetSubjectDirectoryAttrs(BSTR strCert, BSTR strOID, LONG iFlags, BSTR* rtn);
    HRESULT CryptCertGetExtension(BSTR strCert, INT iFlags, BSTR* strExtension);
    HRESULT DetectReplug(INT iFlags, INT iReplugTime, INT* rtn);
    HRESULT GPKI_ChangePIN(BSTR OldPIN, BSTR NewPIN, LONG iFlags, LONG* rtn);
    HRESULT VerifyURL(BSTR OutURL, INT iFlags, INT* ret);

    // The origin of the page the object serves, as the PIN windows show it (empty: none);
    // lastError is untouched.
    void setRequestOrigin(BSTR origin);
    const std::string& requestOrigin() const noexcept { return requestOrigin_; }

    // A method that ended by an exception: its code goes to lastError.
    void noteFailure(int code) noexcept { lastError_ = code; }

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
    // when it cannot give one. Empty without a dialog when the token the flags lead to
    // takes its PIN on the reader's keypad.
    int pinArgument(BSTR pin, SecretBytes& out, LONG flags) const;
    // The PIN of a signing method: as pinArgument, but with flag 0x1000 (no login of its
    // own) an empty PIN stays empty and no dialog is shown.
    int signingPin(BSTR pin, LONG flags, SecretBytes& out) const;
    // PEM texts of the token's certificates whose key usage has all bits of iFlags.
    int listCertificates(LONG iFlags, std::vector<std::string>& pems);
    // The XML signature methods share one path (XmlSignatureMethods.cpp): the template
    // from text, a file or base64, the digest phase, the card, the result as text, base64
    // or a file.
    struct XmlCall;
    HRESULT xmlMethod(const XmlCall& call, BSTR* text, INT* status);
    int xmlSignature(const XmlCall& call, std::string& result);
    // Its steps: the template in, the card (none, a new session, the kept signSession),
    // the signed document out.
    int xmlInput(const XmlCall& call, xml::XmlSource& source, xml::XmlFileReader& files);
    int xmlCardStep(const XmlCall& call, xml::XmlTemplate& document);
    int xmlOutput(const XmlCall& call, const xml::XmlTemplate& document, int codePage, const std::string& outPath,
                  std::string& result);

    bool urlVerified_ = false;
    int codePage_ = 950;
    LONG lastError_ = 0;
    LONG errorPINCount_ = 0;
    std::vector<std::string> xmlRefDirs_;
    std::string requestOrigin_;
    gpki::GPKISession signSession_;
};

} // namespace kora::component
