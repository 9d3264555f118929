// The adapters a page can choose by PathID, and the cleaning of names that build paths.
#include <algorithm>
#include <string_view>

#include "VeltraSession/SessionTable.h"

namespace kora::session {

namespace {

constexpr PathRow kPathTable[] = {
    {"A4DF2DBA8DC34B38B29C950BC30B90E0", "Kora", "KoraLxEIDATLADPT"},
    {"4F9019A8009B4B2899BF1B758D2157EB", "Kora", "KoraLxGPKICryptATLADPT"},
};

constexpr std::string_view kRemovedCharacters = "\"$&*/:;<>?\\|";

} // namespace

std::span<const PathRow> pathTable() {
    return kPathTable;
}

std::string cleanAdapterName(std::string_view name) {
    std::string cleaned;
    cleaned.reserve(name.size());
    for (const char c : name)
        if (kRemovedCharacters.find(c) == std::string_view::npos) cleaned.push_back(c);
    if (cleaned == "..") cleaned.clear();
    return cleaned;
}

} // namespace kora::session
