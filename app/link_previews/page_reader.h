#pragma once
// The reader behind a link's preview card. A card needs the page's title
// and its meta tags, not its tree, so the page is read the way an HTML
// tokenizer reads it (comments, quoting, raw-text and script elements,
// CDATA and the title elements of SVG and MathML as a browser treats them)
// without building the tree: every byte is looked at a bounded number of
// times, so no nesting, comment, quoting or attribute count can make a page
// cost more than its length. Only SVG and MathML subtrees keep a stack of
// their open elements (what a browser needs to tell markup from text there),
// capped in depth.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tv::app {

// The depth of open SVG and MathML elements that is tracked; start tags
// beyond it are read as if they closed at once.
inline constexpr std::size_t kForeignDepthLimit = 512;
// The bytes of a title's text or an attribute's value that are read: the
// card keeps at most 4 KiB of any of them, and only a page padded for the
// purpose holds more than this before the part that is kept.
inline constexpr std::size_t kPageTextLimit = 64 * 1024;

// The content attribute of a meta element, read as a parser gives it
// (character references decoded once, line breaks normalized) only where it
// is asked for: most meta elements carry a key the card does not read, and
// of those it reads, one is shown. Its bytes are the page's own: it can be
// kept, and read, as long as the page.
class MetaContent {
 public:
  MetaContent() = default;
  explicit MetaContent(std::string_view raw) : raw_(raw), present_(true) {}

  explicit operator bool() const { return present_; }
  // The value: a view of the page where reading changes none of its bytes,
  // otherwise of `buffer` (its old contents dropped).
  std::string_view read(std::string& buffer) const;
  // Whether the value, decoded once more, holds more than white space; it
  // may be read into `buffer` on the way.
  bool holdsText(std::string& buffer) const;

 private:
  std::string_view raw_;
  bool present_ = false;
};

// The attributes of a meta element the card reads: its key attributes as a
// parser gives them (character references decoded once, line breaks
// normalized; a repeated attribute keeps its first value), absent ones
// nullopt, views (into the page, or into the reader's copy where reading
// changed them) that last for the call they are given to; and its content
// (the first content attribute).
struct MetaTag {
  std::optional<std::string_view> property;
  std::optional<std::string_view> name;
  MetaContent content;
};

struct PageEvents {
  // The text of a title element in document order, as its element's text
  // reads (character references decoded once; a title with markup inside,
  // as in SVG, gives its pieces of text each trimmed and joined by one
  // blank). Returns true when it was taken: later titles are not reported.
  std::function<bool(std::string text)> title;
  // Asked now and then while a long title's text is read, a part at a time,
  // or a title with markup inside is gathered, with its text so far (text
  // given before stays as it was): true where the rest cannot change what
  // is taken of it, and is not read.
  std::function<bool(std::string_view text)> titleKnown;
  // Every meta element, in document order.
  std::function<void(const MetaTag& meta)> meta;
  // Asked between pieces of the page; true ends the reading.
  std::function<bool()> stop;
};

struct PageReading {
  bool stopped = false;  // events.stop() ended the reading early
  // Bytes examined, copied or decoded plus elements tracked: the reader's
  // work, which stays within a small multiple of the page's length.
  std::size_t steps = 0;
};

PageReading readPage(std::string_view page, const PageEvents& events);

}  // namespace tv::app
