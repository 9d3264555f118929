#pragma once
// The page side of the service's request and answer encoding: a flat JSON object,
// base64-encoded into the form field "Parameter"; answers are flat JSON objects whose
// values are base64.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kora::test {

using JsonMembers = std::vector<std::pair<std::string, std::string>>;

// {"key":"value",...} with every value a JSON string.
std::string jsonObject(const JsonMembers& members);

// Percent-encodes "+", "/" and "=" (the only characters of base64 a form field needs escaped).
std::string formEscaped(std::string_view base64Text);

// The form body "Parameter=<escaped base64 of json>".
std::string postParameter(std::string_view json);

// The members of an answer body with their values base64-decoded, or nothing when the
// body is not a flat JSON object ("{}" gives an empty map).
std::optional<std::map<std::string, std::string>> decodeResultBody(std::string_view body);

} // namespace kora::test
