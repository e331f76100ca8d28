#pragma once
// The names, kinds and tags the page reader works with: which elements are
// void, which end foreign content, which the reader acts on, and the tag it
// has just read.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

namespace tv::app::markup {

inline bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// Carriage returns count: the input stream turns them into line feeds.

// What a byte ends inside a tag: white space ends every name and unquoted
// value, '>' too; '/' ends names, and '=' an attribute's name. White space
// is marked too.
enum : unsigned char { kEndsValue = 1, kEndsTagName = 2, kEndsAttributeName = 4, kSpace = 8 };
inline constexpr std::array<unsigned char, 256> kEnds = [] {
  std::array<unsigned char, 256> table{};
  for (const char c : {' ', '\t', '\n', '\r', '\f'}) table[static_cast<unsigned char>(c)] = kEndsValue | kEndsTagName | kEndsAttributeName | kSpace;
  table['>'] = kEndsValue | kEndsTagName | kEndsAttributeName;
  table['/'] = kEndsTagName | kEndsAttributeName;
  table['='] = kEndsAttributeName;
  return table;
}();
inline bool ends(char c, unsigned char what) { return (kEnds[static_cast<unsigned char>(c)] & what) != 0; }
inline bool isSpace(char c) { return ends(c, kSpace); }

// Eight bytes looked at as one word, where a call to search a few bytes
// would cost more than looking, or a byte at a time would take longer.
namespace words {
inline constexpr std::uint64_t kOnes = 0x0101010101010101u;
static_assert(std::endian::native == std::endian::little, "a word's first byte is its lowest");
inline std::uint64_t at(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}
// The high bit of each byte of `word` that is below `n` (at most 0x80). The
// lowest set is exact; a borrow may set bits above it.
inline std::uint64_t below(std::uint64_t word, unsigned char n) { return (word - kOnes * n) & ~word & (kOnes << 7); }
// The same for each byte that is `c`.
inline std::uint64_t equal(std::uint64_t word, char c) { return below(word ^ (kOnes * static_cast<unsigned char>(c)), 1); }
// `word` with its ASCII upper-case letters lower-cased.
inline std::uint64_t lowered(std::uint64_t word) {
  constexpr std::uint64_t kHigh = kOnes << 7;
  const std::uint64_t low = word & ~kHigh;  // each byte's low seven bits: no carry leaves a byte
  const std::uint64_t upper = (low + kOnes * (0x80 - 'A')) & ~(low + kOnes * (0x80 - 'Z' - 1)) & ~word & kHigh;
  return word | (upper >> 2);
}
// The index of the byte the lowest flag stands for.
inline std::size_t first(std::uint64_t flags) { return static_cast<std::size_t>(std::countr_zero(flags)) / 8; }
}  // namespace words

// A name of up to seven bytes as one number: its bytes (the first the
// lowest) and its length in the top byte. Longer names have none (0).
constexpr std::uint64_t packed(std::string_view name) {
  if (name.size() > 7) return 0;
  std::uint64_t key = std::uint64_t{name.size()} << 56;
  for (std::size_t k = 0; k < name.size(); ++k) key |= std::uint64_t{static_cast<unsigned char>(name[k])} << (8 * k);
  return key;
}

// A set of names, looked up as numbers: each name of up to seven bytes in
// a slot of its own (a multiplier that parts them is found when the set is
// made), and the few longer ones in a list.
template <std::size_t N>
struct NameSet {
  static constexpr int kBits = 8;
  static constexpr std::uint64_t kFree = ~std::uint64_t{0};  // no packed name
  std::array<std::uint64_t, std::size_t{1} << kBits> slots{};
  std::uint64_t multiplier = 0;
  std::array<std::string_view, N> longer{};
  std::size_t longerCount = 0;

  static constexpr std::size_t slot(std::uint64_t key, std::uint64_t m) { return static_cast<std::size_t>((key * m) >> (64 - kBits)); }

  constexpr explicit NameSet(const std::array<std::string_view, N>& names) {
    for (std::uint64_t m = 0x9E3779B97F4A7C15u;; m += 0xC6A4A7935BD1E996u) {  // odd plus even: odd
      slots.fill(kFree);
      longerCount = 0;
      bool parted = true;
      for (const std::string_view name : names) {
        if (name.size() > 7) {
          longer[longerCount++] = name;
          continue;
        }
        std::uint64_t& at = slots[slot(packed(name), m)];
        if (at != kFree) {
          parted = false;
          break;
        }
        at = packed(name);
      }
      if (parted) {
        multiplier = m;
        return;
      }
    }
  }

  // Whether the name of up to seven bytes whose packed() form is `key` is
  // in the set.
  bool containsKey(std::uint64_t key) const { return slots[slot(key, multiplier)] == key; }
  bool contains(std::string_view name) const {
    if (name.size() > 7) return std::find(longer.begin(), longer.begin() + longerCount, name) != longer.begin() + longerCount;
    return containsKey(packed(name));
  }
};

// Void elements.
inline constexpr std::array<std::string_view, 18> kVoid = {"area",  "base",  "basefont", "bgsound", "br",    "col",
                                                    "embed", "frame", "hr",       "img",     "input", "keygen",
                                                    "link",  "meta",  "param",    "source",  "track", "wbr"};
// HTML start tags that end SVG or MathML content where they appear.
inline constexpr std::array<std::string_view, 44> kBreakout = {
    "b",     "big",   "blockquote", "body",  "br",     "center", "code", "dd",   "div",  "dl",   "dt",
    "em",    "embed", "h1",         "h2",    "h3",     "h4",     "h5",   "h6",   "head", "hr",   "i",
    "img",   "li",    "listing",    "menu",  "meta",   "nobr",   "ol",   "p",    "pre",  "ruby", "s",
    "small", "span",  "strike",     "strong", "sub",   "sup",    "table", "tt",  "u",    "ul",   "var"};
inline constexpr NameSet kVoidSet(kVoid);
inline constexpr NameSet kBreakoutSet(kBreakout);
// Start tags that mean more than an element where SVG or MathML content is
// read: those that end it, and their elements whose content is read as HTML
// (or, for a title, is the title's text).
inline constexpr NameSet kSpecialInForeignSet = [] {
  std::array<std::string_view, kBreakout.size() + 7> names{};
  std::copy(kBreakout.begin(), kBreakout.end(), names.begin());
  const std::array<std::string_view, 7> more = {"desc", "title", "mi", "mo", "mn", "ms", "mtext"};
  std::copy(more.begin(), more.end(), names.begin() + kBreakout.size());
  return NameSet(names);
}();

enum class Ns : unsigned char { html, svg, math };

struct OpenElement {
  std::uint64_t key;  // its lower-cased name as one number
  std::size_t size;   // the length of its name
  Ns ns;
  bool integration;  // its content is read as HTML (svg title, desc, foreignObject; math mi, mo, mn, ms, mtext)
};

// Whether an element of `ns` named `name` (lower-cased; its packed() form
// `key`, 0 where it is longer) reads its content as HTML.
inline bool integrationPoint(Ns ns, std::uint64_t key, std::string_view name) {
  static constexpr std::uint64_t kSvg[] = {packed("desc"), packed("title")};
  static constexpr std::uint64_t kMath[] = {packed("mi"), packed("mo"), packed("mn"), packed("ms"), packed("mtext")};
  if (ns == Ns::svg) return std::find(std::begin(kSvg), std::end(kSvg), key) != std::end(kSvg) || (key == 0 && name == "foreignobject");
  if (ns == Ns::math) return std::find(std::begin(kMath), std::end(kMath), key) != std::end(kMath);
  return false;
}

struct Span {
  std::size_t from = 0, to = 0;
  bool present = false;
};

// The names the reader acts on; everything else is `other`. Where no SVG
// or MathML is open, a start tag of the kinds up to `p` asks for nothing.
enum class Kind { other, br, p, meta, title, textarea, script, plaintext, svg, math, rawText };

// Whether `name` is `word` (lower-case letters) in any case: a byte ORed
// with 0x20 is a lower-case letter only where it was that letter. Compared
// a byte at a time, so that no load waits on bytes just stored.
inline bool spelled(std::string_view name, std::string_view word) {
  for (std::size_t k = 0; k < word.size(); ++k) {
    if ((name[k] | 0x20) != word[k]) return false;
  }
  return true;
}

// The kind of the tag name `name`, written in any case.
[[gnu::always_inline]] inline Kind kindOf(std::string_view name) {
  auto is = [&](std::string_view word) { return spelled(name, word); };
  switch (name.size()) {
    case 1: return is("p") ? Kind::p : Kind::other;
    case 2: return is("br") ? Kind::br : Kind::other;
    case 3: return is("svg") ? Kind::svg : is("xmp") ? Kind::rawText : Kind::other;
    case 4: return is("meta") ? Kind::meta : is("math") ? Kind::math : Kind::other;
    case 5: return is("title") ? Kind::title : is("style") ? Kind::rawText : Kind::other;
    case 6: return is("script") ? Kind::script : is("iframe") ? Kind::rawText : Kind::other;
    case 7: return is("noembed") ? Kind::rawText : Kind::other;
    case 8: return is("textarea") ? Kind::textarea : is("noframes") ? Kind::rawText : Kind::other;
    case 9: return is("plaintext") ? Kind::plaintext : Kind::other;
    default: return Kind::other;
  }
}

// The first property, name and content attribute of a meta element.
struct MetaSpans {
  Span property, nameAttr, content;
};

struct Tag {
  // The name as written, and lower-cased where it fits the buffer: longer
  // names match nothing the reader knows, and are lower-cased only when an
  // open SVG or MathML element needs them.
  std::string_view raw;
  char buffer[16];
  std::uint64_t key = 0;  // the lower-cased name packed(), where it has up to seven bytes
  Kind kind = Kind::other;
  bool selfClosing = false;

  // The lower-cased name; empty where it is too long for the buffer.
  std::string_view name() const { return raw.size() <= sizeof buffer ? std::string_view(buffer, raw.size()) : std::string_view(); }

  std::string lowered() const {
    std::string out(raw);
    for (char& c : out) c = lower(c);
    return out;
  }
};

// The first eight bytes of the name page[from, to) as one word, those past
// its end zero.
inline std::uint64_t nameWord(std::string_view page, std::size_t from, std::size_t to) {
  const std::size_t size = to - from;
  if (size >= 8) return words::at(page.data() + from);
  if (from + 8 <= page.size()) return words::at(page.data() + from) & ((std::uint64_t{1} << (8 * size)) - 1);
  std::uint64_t word = 0;
  std::memcpy(&word, page.data() + from, size);
  return word;
}

// The tag whose name is page[from, to), lower-cased where the buffer holds
// it.
inline Tag tagOf(std::string_view page, std::size_t from, std::size_t to, Kind kind) {
  Tag t;
  t.raw = page.substr(from, to - from);
  t.kind = kind;
  const std::size_t size = t.raw.size();
  if (size <= 7) {
    // The name lower-cased as one word, which is its key too.
    const std::uint64_t word = words::lowered(nameWord(page, from, to));
    std::memcpy(t.buffer, &word, 8);
    t.key = word | std::uint64_t{size} << 56;
  } else if (size <= sizeof t.buffer) {
    for (std::size_t k = 0; k < size; ++k) t.buffer[k] = lower(t.raw[k]);
  }
  return t;
}

// Line breaks as the input stream gives them (CR LF and CR read as LF) and
// NUL as U+FFFD, in `buffer` when there is anything to replace.
inline std::string_view normalized(std::string_view s, std::string& buffer) {
  if (std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\0'; })) return s;
  std::string& out = buffer;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\r') {
      out += '\n';
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else if (c == '\0') {
      out += "\xEF\xBF\xBD";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace tv::app::markup
