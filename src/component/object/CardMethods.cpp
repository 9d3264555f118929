// Card methods that this build does not carry yet (re-plug):
// each answers 5004 in lastError (and in its status result, where it has one) and leaves
// other results unset.
#include "KoraLxGPKICrypt.h"
#include "component/ComponentCodes.h"

namespace kora::component {
namespace {

template <class Status>
void setStatus(Status* status) {
    if (status) *status = kNotSupported;
}

} // namespace

HRESULT CKoraLxGPKICrypt::DetectReplug(INT, INT, INT* rtn) {
    setStatus(rtn);
    return cardMethodNotAvailable(__func__);
}


} // namespace kora::component
