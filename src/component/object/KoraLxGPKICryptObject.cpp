// The COM object: identity and reference count, and every member of the dual interface
// run through one guard (see KoraLxGPKICryptObject.h).
#include "KoraLxGPKICryptObject.h"

#include "component/ComponentCodes.h"
#include "component/ComponentLog.h"

#ifdef KV_TEST_THROWING_COMPONENT
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <strings.h>
#endif

namespace kora::component {
namespace {

// Shared by all threads. The constructor adds one and the destructor takes one away, so
// liveObjects() reads zero only when no object exists in the process.
std::atomic<long> liveObjectCount{0};

#ifdef KV_TEST_THROWING_COMPONENT
// Test build only (a separate copy of the library under tests/): the member named by
// KORAVELTRA_TEST_THROWING_MEMBER (GetVersion when unset) throws a std::runtime_error, or
// with the suffix ":int" an int, before it runs.
void throwIfAskedFor(const char* member) {
    // Read again on every guarded call, so a test can change the variable between calls.
    const char* setting = std::getenv("KORAVELTRA_TEST_THROWING_MEMBER");
    // An unset or empty variable falls back to GetVersion. The string_view wraps the chosen C
    // string without copying it.
    std::string_view wanted = setting && *setting ? setting : "GetVersion";
    // For example, "GPKI_Decrypt:int" sets throwInt. Dropping the four-character suffix then
    // leaves "GPKI_Decrypt" to compare.
    const bool throwInt = wanted.ends_with(":int");
    if (throwInt) wanted.remove_suffix(4);
    // The length test must come first because strncasecmp compares only wanted.size() characters.
    // Without it, "GetVersion" would also match any longer member name that begins with it. Case
    // is ignored, so "getversion" matches as well.
    if (wanted.size() != std::string_view(member).size() ||
        strncasecmp(wanted.data(), member, wanted.size()) != 0)
        return;
    // An int is not a std::exception, so it reaches the last catch in guarded and exercises the
    // E_UNEXPECTED path. The runtime_error exercises the E_FAIL path, with its message logged.
    if (throwInt) throw 42;
    throw std::runtime_error(std::string("test exception in ") + member);
}
// The argument is the name KV_GUARDED takes from __func__. Only members written with that macro
// can therefore be made to throw; SetRequestOrigin never can.
#define KV_TEST_THROW_IF_ASKED(member) throwIfAskedFor(member)
#else
// Outside the test build the hook expands to nothing, so no environment lookup happens.
#define KV_TEST_THROW_IF_ASKED(member) ((void)0)
#endif

} // namespace

// Counted before any member can run. references_ already holds the creator's single reference.
KoraLxGPKICryptObject::KoraLxGPKICryptObject() {
    ++liveObjectCount;
}

// Normally reached through delete this in Release once the last reference is gone.
KoraLxGPKICryptObject::~KoraLxGPKICryptObject() {
    --liveObjectCount;
}

// The value may change right after it is read if another thread creates or releases an object.
long KoraLxGPKICryptObject::liveObjects() noexcept {
    return liveObjectCount.load();
}

// IUnknown, IDispatch and the main interface all yield the same IKoraLxGPKICrypt pointer, which
// keeps one IUnknown identity. IKoraRequestOrigin yields the second base, which may be a different
// address within the same object.
HRESULT KoraLxGPKICryptObject::QueryInterface(com::REFIID iid, void** object) {
    // Cleared first, so a caller that gets E_NOINTERFACE finds null rather than its old value.
    if (object == nullptr) return com::E_POINTER;
    *object = nullptr;
    if (iid == com::IID_IUnknown || iid == com::IID_IDispatch || iid == IID_IKoraLxGPKICrypt) {
        *object = static_cast<IKoraLxGPKICrypt*>(this);
        // The returned pointer carries a new reference that the caller must Release.
        AddRef();
        return com::S_OK;
    }
    if (iid == IID_IKoraRequestOrigin) {
        *object = static_cast<IKoraRequestOrigin*>(this);
        AddRef();
        return com::S_OK;
    }
    return com::E_NOINTERFACE;
}

// The atomic increment lets threads call AddRef and Release concurrently. The value returned is
// the count after the increment.
com::ULONG KoraLxGPKICryptObject::AddRef() {
    return ++references_;
}

com::ULONG KoraLxGPKICryptObject::Release() {
    // The new count is copied into a local because after delete this no member may be read. The
    // return therefore uses the copy.
    const com::ULONG left = --references_;
    // The release that brings the count to zero destroys the object. For example, a creator
    // holding the initial 1 that calls AddRef once must call Release twice.
    if (left == 0) delete this;
    return left;
}

// Only E_OUTOFMEMORY maps to kOutOfMemory. E_FAIL and E_UNEXPECTED both map to kGeneralFailure.
int KoraLxGPKICryptObject::failure(const char* member, const char* what, HRESULT hr) noexcept {
    const int code = hr == com::E_OUTOFMEMORY ? kOutOfMemory : kGeneralFailure;
    // Recorded before logging, so the code is in place even if logging throws.
    impl_.noteFailure(code);
    // failure is noexcept, so an exception from the log would end the process through
    // std::terminate. The catch keeps it inside.
    try {
        // A null what is logged as an empty string, and hr is printed as eight hexadecimal digits.
        LX_LOG_ERROR("%s failed: %s (%08X)", member, what ? what : "", static_cast<unsigned>(hr));
    } catch (...) {
        // the log itself failed; the answer stands
    }
    // guarded writes this same code through the member's status pointer when one is given.
    return code;
}

// One line per member: its status result (or kNoStatus) and the call of the implementation.
#define KV_GUARDED(status, call)                                                                             \
    const char* const member = __func__;                                                                     \
    return guarded(member, status, [&] {                                                                     \
        KV_TEST_THROW_IF_ASKED(member);                                                                      \
        return impl_.call;                                                                                   \
    })

// Written out by hand instead of through KV_GUARDED because setRequestOrigin returns no HRESULT.
// The lambda supplies S_OK itself, and the test hook is not part of this body.
HRESULT KoraLxGPKICryptObject::SetRequestOrigin(BSTR origin) {
    // guarded opens its RequesterScope from impl_.requestOrigin() before running the body. This
    // call therefore still runs under the previous origin, and only later calls see the new one.
    return guarded("SetRequestOrigin", kNoStatus, [&] {
        // Even here a throw is caught: it becomes E_FAIL or E_OUTOFMEMORY plus a lastError code,
        // never an exception reaching the caller.
        impl_.setRequestOrigin(origin);
        return com::S_OK;
    });
}

// clang-format off
HRESULT KoraLxGPKICryptObject::get_lastError(LONG* rtn) { KV_GUARDED(rtn, get_lastError(rtn)); }
// Each line like this declares a local named member from __func__ and passes guarded a lambda that
// captures the arguments by reference. On success it returns the implementation's HRESULT
// unchanged. With kNoStatus, a failure shows up only in the HRESULT and in lastError.
HRESULT KoraLxGPKICryptObject::GPKI_EnumCerts(LONG iFlags, VARIANT* certs) { KV_GUARDED(kNoStatus, GPKI_EnumCerts(iFlags, certs)); }
HRESULT KoraLxGPKICryptObject::CAPICertGetSerialNumber(BSTR strCert, LONG iFlags, BSTR* SerialNumber) { KV_GUARDED(kNoStatus, CAPICertGetSerialNumber(strCert, iFlags, SerialNumber)); }
HRESULT KoraLxGPKICryptObject::CAPICertGetIssuer(BSTR strCert, LONG iFlags, BSTR* strIssuer) { KV_GUARDED(kNoStatus, CAPICertGetIssuer(strCert, iFlags, strIssuer)); }
HRESULT KoraLxGPKICryptObject::CAPICertGetSubject(BSTR strCert, INT iFlags, BSTR* strSubject) { KV_GUARDED(kNoStatus, CAPICertGetSubject(strCert, iFlags, strSubject)); }
HRESULT KoraLxGPKICryptObject::GPKI_GetTailOfCitizenID(BSTR strCert, LONG iFlags, BSTR* rtn) { KV_GUARDED(kNoStatus, GPKI_GetTailOfCitizenID(strCert, iFlags, rtn)); }
HRESULT KoraLxGPKICryptObject::GPKI_GetCertType(BSTR strCert, LONG iFlags, LONG* rtn) { KV_GUARDED(kNoStatus, GPKI_GetCertType(strCert, iFlags, rtn)); }
HRESULT KoraLxGPKICryptObject::GPKI_GetOrganizationID(BSTR strCert, LONG iFlags, BSTR* rtn) { KV_GUARDED(kNoStatus, GPKI_GetOrganizationID(strCert, iFlags, rtn)); }
HRESULT KoraLxGPKICryptObject::GPKI_GetCardHolderRank(BSTR strCert, LONG iFlags, BSTR* rtn) { KV_GUARDED(kNoStatus, GPKI_GetCardHolderRank(strCert, iFlags, rtn)); }
HRESULT KoraLxGPKICryptObject::GPKI_GetCertTypeOID(BSTR strCert, LONG iFlags, BSTR* oid) { KV_GUARDED(kNoStatus, GPKI_GetCertTypeOID(strCert, iFlags, oid)); }
HRESULT KoraLxGPKICryptObject::GPKI_GetEntityOID(BSTR cert, LONG iFlags, BSTR* oid) { KV_GUARDED(kNoStatus, GPKI_GetEntityOID(cert, iFlags, oid)); }
HRESULT KoraLxGPKICryptObject::CAPICertGetPublicKey(BSTR strCert, LONG iFlags, BSTR* strPublicKey) { KV_GUARDED(kNoStatus, CAPICertGetPublicKey(strCert, iFlags, strPublicKey)); }
HRESULT KoraLxGPKICryptObject::CAPICertGetNotBefore(BSTR strCert, LONG iFlags, BSTR* strNotBefore) { KV_GUARDED(kNoStatus, CAPICertGetNotBefore(strCert, iFlags, strNotBefore)); }
HRESULT KoraLxGPKICryptObject::CAPICertGetNotAfter(BSTR strCert, LONG iFlags, BSTR* strNotAfter) { KV_GUARDED(kNoStatus, CAPICertGetNotAfter(strCert, iFlags, strNotAfter)); }
HRESULT KoraLxGPKICryptObject::CAPICertGetVersion(BSTR strCert, LONG iFlags, BSTR* strVersion) { KV_GUARDED(kNoStatus, CAPICertGetVersion(strCert, iFlags, strVersion)); }
HRESULT KoraLxGPKICryptObject::GPKI_EncryptByCert(BSTR strCert, BSTR strData, LONG iFlags, BSTR* strP7Cipher) { KV_GUARDED(kNoStatus, GPKI_EncryptByCert(strCert, strData, iFlags, strP7Cipher)); }
HRESULT KoraLxGPKICryptObject::GPKI_Decrypt(BSTR strCipher, LONG iFlags, LONG iKeyUsage, BSTR* clear) { KV_GUARDED(kNoStatus, GPKI_Decrypt(strCipher, iFlags, iKeyUsage, clear)); }
// iRTN is the status here. If the implementation throws, iRTN receives the failure code and the
// call returns the HRESULT chosen by the catch.
HRESULT KoraLxGPKICryptObject::GPKI_Decrypt2File(BSTR strCipher, BSTR strOutFilePath, LONG iFlags, LONG iKeyUsage, LONG* iRTN) { KV_GUARDED(iRTN, GPKI_Decrypt2File(strCipher, strOutFilePath, iFlags, iKeyUsage, iRTN)); }
HRESULT KoraLxGPKICryptObject::GPKI_XMLSignTemplate(BSTR bstrPIN, BSTR bstrXML, BSTR bstrSignId, LONG iFlags, BSTR* pbstrXMLSignature) { KV_GUARDED(kNoStatus, GPKI_XMLSignTemplate(bstrPIN, bstrXML, bstrSignId, iFlags, pbstrXMLSignature)); }
// rtn serves both as the implementation's output and as the status result, so on a throw it holds
// the failure code.
HRESULT KoraLxGPKICryptObject::GPKI_SetReaderSlot(LONG iFlags, LONG slot, LONG* rtn) { KV_GUARDED(rtn, GPKI_SetReaderSlot(iFlags, slot, rtn)); }
HRESULT KoraLxGPKICryptObject::GPKI_EnumCertsToString(LONG iFlags, BSTR* certs) { KV_GUARDED(kNoStatus, GPKI_EnumCertsToString(iFlags, certs)); }
HRESULT KoraLxGPKICryptObject::GPKI_Base64Encode(BSTR srcData, BSTR codePage, BSTR* base64String) { KV_GUARDED(kNoStatus, GPKI_Base64Encode(srcData, codePage, base64String)); }
HRESULT KoraLxGPKICryptObject::GPKI_Base64Decode(BSTR base64String, BSTR outCodePage, BSTR* rtn) { KV_GUARDED(kNoStatus, GPKI_Base64Decode(base64String, outCodePage, rtn)); }
HRESULT KoraLxGPKICryptObject::GPKI_DecryptEx(BSTR sOptPIN, BSTR strCipher, LONG iFlags, LONG iKeyUsage, BSTR* clear) { KV_GUARDED(kNoStatus, GPKI_DecryptEx(sOptPIN, strCipher, iFlags, iKeyUsage, clear)); }
HRESULT KoraLxGPKICryptObject::GPKI_SignDataInit(BSTR sOptPIN, LONG lFlags, LONG* rtn) { KV_GUARDED(rtn, GPKI_SignDataInit(sOptPIN, lFlags, rtn)); }
HRESULT KoraLxGPKICryptObject::GPKI_SignDataFinal(LONG lFlags, LONG* rtn) { KV_GUARDED(rtn, GPKI_SignDataFinal(lFlags, rtn)); }
HRESULT KoraLxGPKICryptObject::GPKI_XMLSignTemplateFile(BSTR bstrPIN, BSTR bstrXMLFilePath, BSTR bstrSignId, LONG iFlags, BSTR* pbstrXMLSignature) { KV_GUARDED(kNoStatus, GPKI_XMLSignTemplateFile(bstrPIN, bstrXMLFilePath, bstrSignId, iFlags, pbstrXMLSignature)); }
HRESULT KoraLxGPKICryptObject::GPKI_XMLCalcTemplateDigest(BSTR bstrXML, BSTR bstrSignId, BSTR* pbstrXMLSignature) { KV_GUARDED(kNoStatus, GPKI_XMLCalcTemplateDigest(bstrXML, bstrSignId, pbstrXMLSignature)); }
HRESULT KoraLxGPKICryptObject::GPKI_XMLCalcTemplateFileDigest(BSTR bstrXMLFilePath, BSTR bstrSignId, BSTR* pbstrXMLSignature) { KV_GUARDED(kNoStatus, GPKI_XMLCalcTemplateFileDigest(bstrXMLFilePath, bstrSignId, pbstrXMLSignature)); }
HRESULT KoraLxGPKICryptObject::GPKI_XMLSignTemplateDigest(BSTR bstrPIN, BSTR bstrXML, BSTR bstrSignId, LONG iFlags, BSTR* pbstrXMLSignature) { KV_GUARDED(kNoStatus, GPKI_XMLSignTemplateDigest(bstrPIN, bstrXML, bstrSignId, iFlags, pbstrXMLSignature)); }
HRESULT KoraLxGPKICryptObject::GPKI_ReadFile(BSTR strFilepath, LONG flags, BSTR* bytesFile) { KV_GUARDED(kNoStatus, GPKI_ReadFile(strFilepath, flags, bytesFile)); }
HRESULT KoraLxGPKICryptObject::GPKI_XMLSignTemplateFileUpdate(BSTR bstrXMLFilePath, BSTR bstrSignId, LONG iFlags, BSTR* pbstrXMLSignature) { KV_GUARDED(kNoStatus, GPKI_XMLSignTemplateFileUpdate(bstrXMLFilePath, bstrSignId, iFlags, pbstrXMLSignature)); }
HRESULT KoraLxGPKICryptObject::GPKI_SignInit(BSTR sOptPIN, LONG lFlags, LONG* rtn) { KV_GUARDED(rtn, GPKI_SignInit(sOptPIN, lFlags, rtn)); }
HRESULT KoraLxGPKICryptObject::GPKI_SignFinal(LONG lFlags, LONG* rtn) { KV_GUARDED(rtn, GPKI_SignFinal(lFlags, rtn)); }
HRESULT KoraLxGPKICryptObject::GPKI_XMLSignTemplateDigestUpdate(BSTR bstrXML, BSTR bstrSignId, LONG iFlags, BSTR* pbstrXMLSignature) { KV_GUARDED(kNoStatus, GPKI_XMLSignTemplateDigestUpdate(bstrXML, bstrSignId, iFlags, pbstrXMLSignature)); }
HRESULT KoraLxGPKICryptObject::GPKI_SetPKCS11Driver(BSTR bPath, LONG* rtn) { KV_GUARDED(rtn, GPKI_SetPKCS11Driver(bPath, rtn)); }
HRESULT KoraLxGPKICryptObject::SetXMLReferenceDirs(BSTR bstrMultiRefDir) { KV_GUARDED(kNoStatus, SetXMLReferenceDirs(bstrMultiRefDir)); }
HRESULT KoraLxGPKICryptObject::GPKI_GetSerialNumber(BSTR* SerialNumber) { KV_GUARDED(kNoStatus, GPKI_GetSerialNumber(SerialNumber)); }
HRESULT KoraLxGPKICryptObject::GPKI_RSADecrypt(BSTR strCipher, BSTR strPinCode, LONG iFlags, BSTR* clear) { KV_GUARDED(kNoStatus, GPKI_RSADecrypt(strCipher, strPinCode, iFlags, clear)); }
HRESULT KoraLxGPKICryptObject::GPKI_RSAEncryptByCert(BSTR strCert, BSTR strData, LONG iFlags, BSTR* strCipher) { KV_GUARDED(kNoStatus, GPKI_RSAEncryptByCert(strCert, strData, iFlags, strCipher)); }
HRESULT KoraLxGPKICryptObject::GPKI_XMLSignTemplateUpdate(BSTR bstrXML, BSTR bstrSignId, LONG iFlags, BSTR* pbstrXMLSignature) { KV_GUARDED(kNoStatus, GPKI_XMLSignTemplateUpdate(bstrXML, bstrSignId, iFlags, pbstrXMLSignature)); }
// The status is an INT*, so Status is deduced as INT and the code is cast to INT before it is
// stored.
HRESULT KoraLxGPKICryptObject::GPKI_XMLSignTemplateFile2File(BSTR bstrPIN, BSTR bstrInXMLFilePath, BSTR bstrOutXMLFilePath, BSTR bstrSignId, LONG iFlags, INT* rtn) { KV_GUARDED(rtn, GPKI_XMLSignTemplateFile2File(bstrPIN, bstrInXMLFilePath, bstrOutXMLFilePath, bstrSignId, iFlags, rtn)); }
HRESULT KoraLxGPKICryptObject::GPKI_XMLSignTemplateDigest2File(BSTR bstrPIN, BSTR bstrXML, BSTR bstrOutXMLFilePath, BSTR bstrSignId, LONG iFlags, INT* rtn) { KV_GUARDED(rtn, GPKI_XMLSignTemplateDigest2File(bstrPIN, bstrXML, bstrOutXMLFilePath, bstrSignId, iFlags, rtn)); }
HRESULT KoraLxGPKICryptObject::GPKI_GetAttributeCert(BSTR strReader, BSTR strPIN, LONG iFlags, BSTR* strCert) { KV_GUARDED(kNoStatus, GPKI_GetAttributeCert(strReader, strPIN, iFlags, strCert)); }
// A member with no output pointer at all still records a failure in lastError through failure.
HRESULT KoraLxGPKICryptObject::SetCodePage(INT codePage) { KV_GUARDED(kNoStatus, SetCodePage(codePage)); }
HRESULT KoraLxGPKICryptObject::GPKI_GetSlotCount(LONG* SlotCount) { KV_GUARDED(kNoStatus, GPKI_GetSlotCount(SlotCount)); }
HRESULT KoraLxGPKICryptObject::GPKI_VerifyPIN(BSTR bPIN, LONG iFlags, LONG* ret) { KV_GUARDED(ret, GPKI_VerifyPIN(bPIN, iFlags, ret)); }
// FailCount gets no failure code, because kNoStatus is passed even though this member has a LONG*
// output.
HRESULT KoraLxGPKICryptObject::GPKI_GetErrorPINCount(LONG* FailCount) { KV_GUARDED(kNoStatus, GPKI_GetErrorPINCount(FailCount)); }
HRESULT KoraLxGPKICryptObject::GetVersion(LONG flag, BSTR* ver) { KV_GUARDED(kNoStatus, GetVersion(flag, ver)); }
HRESULT KoraLxGPKICryptObject::GPKI_SignData(BSTR sOptPIN, BSTR sData, BSTR signcodepage, LONG iFlags, BSTR* poutSignature) { KV_GUARDED(kNoStatus, GPKI_SignData(sOptPIN, sData, signcodepage, iFlags, poutSignature)); }
HRESULT KoraLxGPKICryptObject::GPKI_SignDataUpdate(BSTR sData, BSTR signcodepage, LONG iFlags, LONG iHashFlag, BSTR* poutSignature) { KV_GUARDED(kNoStatus, GPKI_SignDataUpdate(sData, signcodepage, iFlags, iHashFlag, poutSignature)); }
HRESULT KoraLxGPKICryptObject::GPKI_PureSign(BSTR sOptPIN, BSTR sData, BSTR signcodepage, LONG iFlags, LONG iHashFlag, BSTR* poutSignature) { KV_GUARDED(kNoStatus, GPKI_PureSign(sOptPIN, sData, signcodepage, iFlags, iHashFlag, poutSignature)); }
HRESULT KoraLxGPKICryptObject::CryptCertGetSignatureAlgorithm(BSTR strCert, LONG iFlags, BSTR* strSigAlgo) { KV_GUARDED(kNoStatus, CryptCertGetSignatureAlgorithm(strCert, iFlags, strSigAlgo)); }
HRESULT KoraLxGPKICryptObject::CryptSignatureGetAlgorithm(BSTR strSignature, LONG iFlags, LONG index, BSTR* strSigAlgo) { KV_GUARDED(kNoStatus, CryptSignatureGetAlgorithm(strSignature, iFlags, index, strSigAlgo)); }
HRESULT KoraLxGPKICryptObject::GPKI_SignInitLogin(BSTR sOptPIN, LONG lFlags, LONG* ret) { KV_GUARDED(ret, GPKI_SignInitLogin(sOptPIN, lFlags, ret)); }
HRESULT KoraLxGPKICryptObject::GPKI_DetectCard(LONG iFlags, LONG* iCardType) { KV_GUARDED(kNoStatus, GPKI_DetectCard(iFlags, iCardType)); }
HRESULT KoraLxGPKICryptObject::GPKI_GetCachedCert(BSTR* cert) { KV_GUARDED(kNoStatus, GPKI_GetCachedCert(cert)); }
HRESULT KoraLxGPKICryptObject::GPKI_CertGetSubjectDirectoryAttrs(BSTR strCert, BSTR strOID, LONG iFlags, BSTR* rtn) { KV_GUARDED(kNoStatus, GPKI_CertGetSubjectDirectoryAttrs(strCert, strOID, iFlags, rtn)); }
HRESULT KoraLxGPKICryptObject::CryptCertGetExtension(BSTR strCert, INT iFlags, BSTR* strExtension) { KV_GUARDED(kNoStatus, CryptCertGetExtension(strCert, iFlags, strExtension)); }
// rtn is an INT* status here, like the two XML-to-file members.
HRESULT KoraLxGPKICryptObject::DetectReplug(INT iFlags, INT iReplugTime, INT* rtn) { KV_GUARDED(rtn, DetectReplug(iFlags, iReplugTime, rtn)); }
HRESULT KoraLxGPKICryptObject::GPKI_ChangePIN(BSTR OldPIN, BSTR NewPIN, LONG iFlags, LONG* rtn) { KV_GUARDED(rtn, GPKI_ChangePIN(OldPIN, NewPIN, iFlags, rtn)); }
// ret receives the failure code when the implementation throws.
HRESULT KoraLxGPKICryptObject::VerifyURL(BSTR OutURL, INT iFlags, INT* ret) { KV_GUARDED(ret, VerifyURL(OutURL, iFlags, ret)); }
// clang-format on

} // namespace kora::component
