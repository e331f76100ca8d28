#pragma once
// Character references decoded in text that an HTML parser already decoded
// once: pages that escape their titles twice ("&amp;amp;") still read right.
#include <cstddef>
#include <string>
#include <string_view>

namespace tv::html {

// Decodes "&name;" (the HTML5 named references, and the legacy names that
// may stand without ";"), "&#NNN;" and "&#xHH;" (";" optional). Numeric
// references to 0x80-0x9F read as Windows-1252; zero, surrogates and values
// past U+10FFFF become U+FFFD. Anything that is no reference stays as it is.
std::string unescapeString(std::string_view s);

// The same, appended to `out`: for callers that gather many short pieces.
void appendUnescapedString(std::string_view s, std::string& out);

// The same for an attribute value as an HTML parser reads it: a legacy name
// without ";" followed by "=" or a letter or digit stays as written, so a
// query such as "?a=1&copy=2" keeps its text.
std::string unescapeAttribute(std::string_view s);

// The same for an attribute, for callers that decode many short values: a
// value without '&' holds no reference and is given back as it is; any other
// is decoded into `buffer` (its old contents dropped) and the view is of
// `buffer`.
std::string_view unescapeAttribute(std::string_view s, std::string& buffer);

// Whether `s`, decoded as unescapeString decodes it, holds more than Unicode
// white space. Nothing is decoded past the first character that is not.
bool decodesToText(std::string_view s);

// Whether the attribute value `s`, decoded as unescapeAttribute decodes it
// and once more as unescapeString does, holds more than Unicode white space.
// Read in one pass where the first decoding leaves no '&' for the second;
// otherwise decoded once into `buffer` (its old contents dropped) first.
bool attributeDecodesToText(std::string_view s, std::string& buffer);

// A text decoded as unescapeString decodes it and trimmed of white space,
// where only its first `want` bytes are wanted (a title the card cuts):
// decoded a part at a time, and no further once those are known. The text
// may be given as it is read, all of it so far each time (what was given
// before stays as it was).
class TrimmedDecoding {
 public:
  explicit TrimmedDecoding(std::size_t want) : want_(want) {}

  // Takes the text so far, `whole` where no more follows: true once the
  // first `want` bytes are known, whatever may follow.
  bool add(std::string_view text, bool whole);
  // The decoding, trimmed, of the text given whole; or where its first
  // `want` bytes were known, at least those (it ends with a character that
  // is not white space).
  std::string take() &&;

 private:
  // Decodes text[decoded_, end) onto what is kept.
  void decodeUpTo(std::string_view text, std::size_t end);

  std::size_t want_;
  std::size_t decoded_ = 0;  // bytes of the text decoded
  std::size_t scanned_ = 0;  // no point before it past decoded_ is one to cut at
  bool started_ = false;     // something that is not white space was decoded
  std::size_t solid_ = 0;    // bytes of out_ up to its last that is not white space
  bool known_ = false;
  std::string out_;  // decoded, without the white space it starts with
};

// `s` decoded and trimmed by a TrimmedDecoding given it whole.
std::string unescapeTrimmed(std::string_view s, std::size_t want);

}  // namespace tv::html
