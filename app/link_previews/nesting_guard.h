#pragma once
// HTML tree building costs time in proportion to the depth of the open
// elements for every tag, so a page that merely opens a few hundred thousand
// elements ("<div><div><div>...") keeps a parser busy for minutes. Browsers
// cap the depth of the tree they build; the page reader does the same before
// it parses: start tags that would nest deeper than the cap are left out,
// while void elements (meta among them) and raw-text elements (title among
// them) always stay.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tv::app {

inline constexpr std::size_t kPreviewNestingLimit = 512;

// The page with every start tag beyond `limit` open elements left out, or
// nullopt when the page stays within the limit (the usual case: no copy).
// The count of open elements follows tags by name, skips comments and the
// text of raw-text elements (script, style, title, ...) and closes a
// repeated p, li, option, td, th or tr the way a parser would.
std::optional<std::string> flattenDeepNesting(std::string_view page, std::size_t limit = kPreviewNestingLimit);

}  // namespace tv::app
