#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace kora::component {

// The reference folders of a ','-separated list: as many entries as the list has ','
// plus one; a run of ',' separates once, so the list may end with empty entries; each
// entry keeps at most 255 bytes.
std::vector<std::string> parseXmlReferenceDirs(std::string_view list);

} // namespace kora::component
