#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "LxSCUtil/LxSCCodes.h"
#include "LxSCUtil/LxSCUtil.h"
#include "LxSCUtil/ReaderNames.h"
#include "component/ComponentCodes.h"
#include "ScardCall.h"
#include "component/ComponentLog.h"

namespace kora::scard {

namespace {

int listAll(const Context& context, const char* groups, std::vector<std::string>& names) {
    return KV_CHECK_SCARD(ScardCall::ListReaders, listReaderNames(context, groups, names));
}

} // namespace

int LxSCListReaders(std::vector<std::string>& readers, const char* groups) noexcept {
    try {
        readers.clear();
        Context context;
        if (const int code = KV_CHECK_SCARD(ScardCall::EstablishContext, context.establish())) return code;
        std::vector<std::string> all;
        if (const int code = listAll(context, groups, all)) return code;
        for (std::string& name : all) {
            if (isVirtualReader(name)) {
                LX_LOG_NORMAL("skip virtual reader '%s'", name.c_str());
                continue;
            }
            readers.push_back(std::move(name));
        }
        return 0;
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
