#include "dialogs/Requester.h"

namespace kora::dialogs {
namespace {

// Per thread: the service may run two sessions' calls at once, each for its own page.
thread_local std::string_view requester;

} // namespace

std::string_view currentRequester() noexcept { return requester; }

RequesterScope::RequesterScope(const std::string& origin) noexcept : previous_(requester) { requester = origin; }

RequesterScope::~RequesterScope() { requester = previous_; }

} // namespace kora::dialogs
