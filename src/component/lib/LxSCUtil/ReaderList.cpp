/*
 * Fills readers with the reader names PC/SC lists for the given groups, through a context that
 * lives only for this call. The list is cleared before the call and again when an exception is
 * caught; allocation failure gives kOutOfMemory, any other exception kListReadersFailed.
 */
#include <new>
#include <string>
#include <vector>

#include "LxSCUtil/LxSCCodes.h"
#include "LxSCUtil/LxSCUtil.h"
#include "ScardCall.h"
#include "component/ComponentCodes.h"
#include "component/ComponentLog.h"

namespace kora::scard {

int LxSCListReaders(std::vector<std::string>& readers, const char* groups) noexcept {
    try {
        readers.clear();
        Context context;
        if (const int code = KV_CHECK_SCARD(ScardCall::EstablishContext, context.establish())) return code;
        return KV_CHECK_SCARD(ScardCall::ListReaders, listReaderNames(context, groups, readers));
    } catch (const std::bad_alloc&) {
        KV_LOG_ALLOCATION_FAILURE();
        readers.clear();
        return component::kOutOfMemory;
    } catch (...) {
        readers.clear();
        return kListReadersFailed;
    }
}

} // namespace kora::scard
