#pragma once
// The component's own check of the calling page's address against its allowed-domain
// list (patterns "host" or "*suffix", separated by ';').
#include <string_view>

namespace kora::component {

// 0 when the address's host is allowed, 5907 otherwise (also without "://").
int checkPageAddress(std::string_view address, std::string_view allowedDomains);

} // namespace kora::component
