#pragma once
// The reader behind a link's preview card, which needs a page's title and meta tags, not its tree: the
// page is read once as an HTML tokenizer reads it, and only inside SVG and MathML are open elements kept,
// as a browser needs them there to tell markup from text.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tv::app {

// The depth of open SVG and MathML elements (and HTML ones inside them) kept; deeper ones close at once.
inline constexpr std::size_t kForeignDepthLimit = 512;
// The bytes of a title's text or an attribute's value that are read; the card keeps a few hundred.
inline constexpr std::size_t kPageTextLimit = 64 * 1024;

// The first property, name and content attribute of a meta element as written (read by attributeValue()).
struct MetaTag { std::optional<std::string_view> property, name, content; };

struct PageEvents {
  // Each title element's text in document order (references decoded once; a title with markup inside, as in
  // SVG, gives its pieces of text trimmed and joined by one blank). True where taken: later ones are not given.
  std::function<bool(std::string text)> title;
  std::function<void(const MetaTag& meta)> meta;  // every meta element, in document order
  std::function<bool()> stop;                     // asked between pieces of the page; true ends the reading
};

struct PageReading {
  bool stopped = false;   // events.stop() ended the reading early
  std::size_t steps = 0;  // bytes passed, compared or copied, and elements kept: linear in the page's length
};

PageReading readPage(std::string_view page, const PageEvents& events);

// An attribute's value as a parser gives it from its first kPageTextLimit bytes: line breaks and NUL as
// the input stream gives them, references decoded, bytes that are not UTF-8 as U+FFFD.
std::string attributeValue(std::string_view written);

}  // namespace tv::app
