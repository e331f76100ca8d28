#pragma once
// What reading changes in an attribute's value or a piece of text (character
// references, line breaks and NUL, bytes that are not UTF-8), found in one
// pass over its bytes so that each step runs only where its bytes are.
#include <string>
#include <string_view>

namespace tv::app {

// The kinds of change, by the bytes that call for them: a reference, a
// line break or NUL, a byte outside ASCII.
enum : unsigned char { kReference = 1, kBreak = 2, kWide = 4 };

// What reading can change in `raw`: the kinds of its bytes, together.
unsigned changesIn(std::string_view raw);

// An attribute's value with the `changes` reading makes in it: a view of
// `raw` where they change nothing, otherwise of `buffer`.
std::string_view rewritten(std::string_view raw, unsigned changes, std::string& buffer);

}  // namespace tv::app
