/*
 * Declares the COM object that owns one CKoraLxGPKICrypt by value and exposes it through
 * IKoraLxGPKICrypt, IDispatch and IKoraRequestOrigin. Each interface member passes its body to
 * guarded. guarded opens a requester scope from the stored origin, runs the body and catches
 * whatever it throws. On a throw, failed asks failure for a code, failure stores that code in the
 * implementation's lastError, and failed also writes it through the member's status pointer when
 * one is given. The object deletes itself when Release brings the count to zero, and a
 * process-wide count reports how many objects are still alive.
 */
#pragma once
// KoraLxGPKICryptObject: the COM object callers hold. It is the component's surface: each
// member of the dual interface and IDispatch::Invoke runs the implementation
// (CKoraLxGPKICrypt) inside one guard, so no C++ exception leaves the library; an
// exception becomes a logged failure, E_FAIL (E_OUTOFMEMORY, E_UNEXPECTED for what is
// not a std::exception), and 5001 (5002 when memory ran out) in lastError and in the
// member's status result where it has one.
#include <atomic>
#include <new>

#include "KoraLxGPKICrypt.h"
#include "KoraLxGPKICrypt/IKoraLxGPKICrypt.h"
#include "KoraLxGPKICrypt/IKoraRequestOrigin.h"
#include "dialogs/Requester.h"

namespace kora::component {

// Marked final, so the delete this in Release always destroys exactly this type. QueryInterface
// decides which of the two base pointers a caller receives.
class KoraLxGPKICryptObject final : public IKoraLxGPKICrypt, public IKoraRequestOrigin {
  public:
    KoraLxGPKICryptObject();
    virtual ~KoraLxGPKICryptObject();
    // Copying is deleted because a copy would duplicate impl_ and the reference count. Callers
    // share one object only through references.
    KoraLxGPKICryptObject(const KoraLxGPKICryptObject&) = delete;
    KoraLxGPKICryptObject& operator=(const KoraLxGPKICryptObject&) = delete;

    // IUnknown
    HRESULT QueryInterface(com::REFIID iid, void** object) override;
    // Thread-safe because references_ is atomic.
    com::ULONG AddRef() override;
    // Destroys the object when the count reaches zero, so the caller must not touch the pointer
    // after its last Release.
    com::ULONG Release() override;

    // IDispatch: names and DISPIDs of the interface's members.
    HRESULT GetTypeInfoCount(com::UINT* count) override;
    HRESULT GetTypeInfo(com::UINT index, com::LCID lcid, com::ITypeInfo** typeInfo) override;
    HRESULT GetIDsOfNames(com::REFIID iid, com::LPOLESTR* names, com::UINT count, com::LCID lcid,
                          com::DISPID* dispIds) override;
    HRESULT Invoke(com::DISPID dispId, com::REFIID iid, com::LCID lcid, com::WORD flags,
                   com::DISPPARAMS* params, VARIANT* result, com::EXCEPINFO* excepInfo,
                   com::UINT* argErr) override;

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
    // The trailing LONG* or INT* of members like this one is passed to guarded as the status
    // result. It receives the failure code when the body throws.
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
    HRESULT GPKI_XMLCalcTemplateFileDigest(BSTR bstrXMLFilePath, BSTR bstrSignId,
                                           BSTR* pbstrXMLSignature) override;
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
    HRESULT GPKI_XMLSignTemplateUpdate(BSTR bstrXML, BSTR bstrSignId, LONG iFlags,
                                       BSTR* pbstrXMLSignature) override;
    HRESULT GPKI_XMLSignTemplateFile2File(BSTR bstrPIN, BSTR bstrInXMLFilePath, BSTR bstrOutXMLFilePath,
                                          BSTR bstrSignId, LONG iFlags, INT* rtn) override;
    HRESULT GPKI_XMLSignTemplateDigest2File(BSTR bstrPIN, BSTR bstrXML, BSTR bstrOutXMLFilePath,
                                            BSTR bstrSignId, LONG iFlags, INT* rtn) override;
    HRESULT GPKI_GetAttributeCert(BSTR strReader, BSTR strPIN, LONG iFlags, BSTR* strCert) override;
    HRESULT SetCodePage(INT codePage) override;
    HRESULT GPKI_GetSlotCount(LONG* SlotCount) override;
    HRESULT GPKI_VerifyPIN(BSTR bPIN, LONG iFlags, LONG* ret) override;
    HRESULT GPKI_GetErrorPINCount(LONG* FailCount) override;
    HRESULT GetVersion(LONG flag, BSTR* ver) override;
    HRESULT GPKI_SignData(BSTR sOptPIN, BSTR sData, BSTR signcodepage, LONG iFlags,
                          BSTR* poutSignature) override;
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

    // IKoraRequestOrigin
    HRESULT SetRequestOrigin(BSTR origin) override;

    // Live objects of this class in the process (the library may be unloaded at zero).
    static long liveObjects() noexcept;

  private:
    // A member without a status result.
    static constexpr LONG* kNoStatus = nullptr;

    // Runs one member's body; whatever it throws is logged and answered as a failure.
    template <class Status, class Body>
    HRESULT guarded(const char* member, Status* status, Body&& body) noexcept {
        // The RequesterScope is built inside the try, so a throw while building it is answered the
        // same way as a throw from the body.
        try {
            // The PIN windows this member may open name the page the object serves.
            const dialogs::RequesterScope requester(impl_.requestOrigin());
            // The scope lives until the body returns or throws. Stack unwinding destroys it before
            // any handler below runs, so failure logging happens outside it.
            return body();
        } catch (const std::bad_alloc&) {
            // This handler must stay ahead of std::exception because std::bad_alloc derives from
            // it. In the reverse order, out-of-memory would be reported as E_FAIL with the general
            // code.
            return failed(member, "memory exhausted", com::E_OUTOFMEMORY, status);
        } catch (const std::exception& error) {
            // what() stays valid while the handler runs, and failure uses it only before
            // returning.
            return failed(member, error.what(), com::E_FAIL, status);
        } catch (...) {
            // Catches anything that is not a std::exception, such as the int thrown by the test
            // hook.
            return failed(member, "not a standard exception", com::E_UNEXPECTED, status);
        }
    }
    // Status is deduced from the pointer type: LONG for kNoStatus and the LONG* members, INT for
    // the INT* members. The code is cast to that type before it is stored.
    template <class Status>
    HRESULT failed(const char* member, const char* what, HRESULT hr, Status* status) noexcept {
        const int code = failure(member, what, hr);
        // A null status, whether kNoStatus or a null pointer from the caller, receives nothing.
        // The code then remains only in lastError.
        if (status) *status = static_cast<Status>(code);
        // The caller gets the HRESULT picked by the catch, not the component code. The code is
        // read through the status result or get_lastError.
        return hr;
    }
    HRESULT invokeMember(com::DISPID dispId, com::WORD flags, com::DISPPARAMS* params, VARIANT* result,
                         com::UINT* argErr);
    // Logs the failure and notes it in lastError; the code noted.
    int failure(const char* member, const char* what, HRESULT hr) noexcept;

    // Starts at 1, so the creator already owns one reference and must Release it once without
    // calling AddRef first.
    std::atomic<com::ULONG> references_{1};
    // Held by value, so it is created and destroyed with the object. It keeps the last error and
    // the request origin, which every guarded call reads or writes.
    CKoraLxGPKICrypt impl_;
};

} // namespace kora::component
