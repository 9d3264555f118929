// The attribute certificate comes from the card maker's user-data library, looked for in
// the driver folder under its versioned name, then by its plain name through the library
// search. Its entry point:
//   int readUserData(const char* reader, const char* pin, int pinLength,
//                    const char* record, unsigned char* output, int* outputLength);
// reader may be null (the first reader); outputLength is the buffer size on entry and the
// length written on return; 0 means success.
#include <string>

#include "KoraLxGPKICrypt.h"
#include "LxP11/DriverList.h"
#include "component/ComponentCodes.h"
#include "LxXCrypt/TextEncoding.h"
#include "VeltraUtil/HeapText.h"
#include "component/ComponentLog.h"
#include "com/Bstr.h"
#include "component/CardMutex.h"
#include "platform/DynamicLibrary.h"

namespace kora::component {
namespace {

constexpr const char* kVersionedLibrary = "ICCDFCDLL1002.so";
constexpr const char* kPlainLibrary = "ICCDFCDLL.so";
constexpr const char* kEntryPoint = "readUserData";
constexpr const char* kUserDataRecord = "0001";
constexpr int kOutputSize = 3000;

using ReadUserData = int (*)(const char*, const char*, int, const char*, unsigned char*, int*);

platform::DynamicLibrary loadUserDataLibrary() {
    auto library = platform::DynamicLibrary::load(p11::driverDir() + kVersionedLibrary);
    if (!library) library = platform::DynamicLibrary::load(kPlainLibrary);
    return library;
}

} // namespace

HRESULT CKoraLxGPKICrypt::GPKI_GetAttributeCert(BSTR strReader, BSTR strPIN, LONG, BSTR* strCert) {
    CardMutex mutex(kCardMutexName); // the user-data library reads the card
    auto library = loadUserDataLibrary();
    const auto readUserData = library ? library.function<ReadUserData>(kEntryPoint) : nullptr;
    if (readUserData == nullptr) {
        LX_LOG_ERROR("user-data library or %s not found", kEntryPoint);
        lastError_ = kGeneralFailure;
        return com::S_OK;
    }

    const bool hasReader = strReader != nullptr && com::SysStringLen(strReader) > 0;
    const auto reader = hasReader ? textArgument(strReader) : std::optional<std::string>(std::string());
    const bool hasPin = strPIN != nullptr && com::SysStringLen(strPIN) > 0;
    auto pin = hasPin ? textArgument(strPIN) : std::optional<std::string>(std::string());
    if (!reader || !pin) {
        lastError_ = kGeneralFailure;
        return com::S_OK;
    }

    unsigned char output[kOutputSize];
    int outputLength = kOutputSize;
    const int result = readUserData(hasReader ? reader->c_str() : nullptr, pin->c_str(),
                                    static_cast<int>(pin->size()), kUserDataRecord, output, &outputLength);
    secureWipe(pin->data(), pin->size());
    if (result != 0) {
        lastError_ = result;
        return com::S_OK;
    }
    if (outputLength < 0 || outputLength > kOutputSize) {
        lastError_ = kGeneralFailure;
        return com::S_OK;
    }
    const std::string base64 = base64EncodeLines({output, static_cast<std::size_t>(outputLength)});
    secureWipe(output, sizeof output);
    if (strCert) *strCert = textResult(base64);
    lastError_ = kOk;
    return com::S_OK;
}

} // namespace kora::component
