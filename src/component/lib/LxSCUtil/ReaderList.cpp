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

// Asks for the list's size, then the list; a reader plugged in between the two calls
// makes the buffer too small, and then both are asked again.
int listAll(const Context& context, const char* groups, std::vector<std::string>& names) {
    constexpr int kAttempts = 3;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        DWORD length = 0;
        LONG result = SCardListReaders(context.get(), groups, nullptr, &length);
        if (result == SCARD_E_NO_READERS_AVAILABLE) return 0;
        if (const int code = KV_CHECK_SCARD(ScardCall::ListReaders, result)) return code;
        std::string buffer(length, '\0');
        result = SCardListReaders(context.get(), groups, buffer.data(), &length);
        if (result == SCARD_E_INSUFFICIENT_BUFFER) continue;
        if (result == SCARD_E_NO_READERS_AVAILABLE) return 0;
        if (const int code = KV_CHECK_SCARD(ScardCall::ListReaders, result)) return code;
        names = splitMultiString(buffer.data(), std::min<std::size_t>(length, buffer.size()));
        return 0;
    }
    return KV_CHECK_SCARD(ScardCall::ListReaders, SCARD_E_INSUFFICIENT_BUFFER);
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
