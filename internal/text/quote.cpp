/*
 * Produces Go-style quoted text for strings and single characters. append_quoted walks the input
 * with decode_rune and writes a lone invalid byte as \xNN. Every other character goes to
 * append_escaped_rune, which picks a backslash escape, the raw bytes, a named escape or a hex
 * escape. quote_rune encodes the character first so the printable case can copy its bytes.
 */
#include "internal/text/quote.h"

#include "internal/text/text.h"

namespace tv::text {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_hex(std::string& out, uint32_t v, int digits) {
  // Writes the low `digits` nibbles of v, highest first: v=0x7F with digits=2 gives "7f".
  for (int i = digits - 1; i >= 0; --i) out.push_back(kHex[(v >> (4 * i)) & 0xF]);
}

// One character (already decoded, valid) in the escaped form used inside
// quotes delimited by `q`.
void append_escaped_rune(std::string& out, char32_t r, std::size_t width, std::string_view raw,
                         char q) {
  if (r == static_cast<char32_t>(q) || r == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(r));
    return;
  }
  if (is_print(r)) {
    out.append(raw.substr(0, width));
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    append_hex(out, r, 2);
  } else if (r < 0x10000) {
    out += "\\u";
    append_hex(out, r, 4);
  } else {
    out += "\\U";
    append_hex(out, r, 8);
  }
}

}  // namespace

void append_quoted(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    std::string_view rest = s.substr(i);
    Rune r = decode_rune(rest);
    // A one-byte U+FFFD marks an invalid byte. A real U+FFFD in the input decodes as three bytes
    // and is copied as printable.
    if (r.size == 1 && r.value == kReplacementChar) {
      out += "\\x";
      append_hex(out, static_cast<unsigned char>(rest[0]), 2);
    } else {
      append_escaped_rune(out, r.value, r.size, rest, '"');
    }
    i += r.size;
  }
  out.push_back('"');
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  append_quoted(out, s);
  return out;
}

std::string quote_rune(char32_t r) {
  // Values out of range and surrogates become U+FFFD before encoding, so r and raw describe the
  // same character.
  if (r > kMaxRune || (r >= 0xD800 && r <= 0xDFFF)) r = kReplacementChar;
  std::string raw;
  append_rune(raw, r);
  std::string out = "'";
  append_escaped_rune(out, r, raw.size(), raw, '\'');
  out.push_back('\'');
  return out;
}

}  // namespace tv::text
