#pragma once
// The few JSON texts the desktop layer writes itself (event payloads made of
// plain strings), with the JSON writer's escaping, so the text is safe to
// embed anywhere: control characters, '"', '\\', '<', '>', '&' and
// U+2028/U+2029 become escapes and invalid UTF-8 becomes U+FFFD.
#include <string>
#include <string_view>
#include <vector>

namespace tv::platform {

std::string json_quote(std::string_view text);
std::string json_string_array(const std::vector<std::string>& items);

}  // namespace tv::platform
