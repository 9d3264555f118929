// Construction, reference counting and the text conversions every method shares.
#include "KoraLxGPKICrypt.h"

#include "LxP11/DriverList.h"
#include "LxXCrypt/ComponentCodes.h"
#include "LxXCrypt/TextEncoding.h"
#include "component/ComponentLog.h"
#include "com/Bstr.h"

namespace kora::component {
namespace {

std::atomic<long> liveObjectCount{0};

} // namespace

CKoraLxGPKICrypt::CKoraLxGPKICrypt() { ++liveObjectCount; }

CKoraLxGPKICrypt::~CKoraLxGPKICrypt() { --liveObjectCount; }

long CKoraLxGPKICrypt::liveObjects() noexcept { return liveObjectCount.load(); }

HRESULT CKoraLxGPKICrypt::QueryInterface(com::REFIID iid, void** object) {
    if (object == nullptr) return com::E_POINTER;
    *object = nullptr;
    if (iid == com::IID_IUnknown || iid == com::IID_IDispatch || iid == IID_IKoraLxGPKICrypt) {
        *object = static_cast<IKoraLxGPKICrypt*>(this);
        AddRef();
        return com::S_OK;
    }
    return com::E_NOINTERFACE;
}

com::ULONG CKoraLxGPKICrypt::AddRef() { return ++references_; }

com::ULONG CKoraLxGPKICrypt::Release() {
    const com::ULONG left = --references_;
    if (left == 0) delete this;
    return left;
}

std::optional<std::string> CKoraLxGPKICrypt::textArgument(BSTR text) const { return textArgument(text, codePage_); }

std::optional<std::string> CKoraLxGPKICrypt::textArgument(BSTR text, int codePage) const {
    if (text == nullptr) return std::nullopt;
    return stringToBytes(codePage, text, com::SysStringLen(text));
}

BSTR CKoraLxGPKICrypt::textResult(std::string_view bytes) const { return textResult(bytes, codePage_); }

BSTR CKoraLxGPKICrypt::textResult(std::string_view bytes, int codePage) const {
    const std::u16string text = bytesToString(codePage, bytes);
    return com::SysAllocStringLen(text.data(), static_cast<com::UINT>(text.size()));
}

HRESULT CKoraLxGPKICrypt::cardMethodNotAvailable(const char* method) {
    LX_LOG_WARNING("%s needs the card layer, which this build does not have", method);
    lastError_ = kNotSupported;
    return com::S_OK;
}

} // namespace kora::component
