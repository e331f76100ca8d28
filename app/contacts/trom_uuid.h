#pragma once
#include <string>
#include <string_view>

namespace tv::app {

// The public user UUID in a text that is either the UUID itself or a
// profile link ending in "/v/<uuid>" (query and fragment ignored); empty when
// the text is neither.
std::string ExtractTromUUID(std::string_view input);

}  // namespace tv::app
