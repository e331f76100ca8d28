/*
 * Scans a page once for tags, keeping a stack of open elements by lower-cased name. It builds a
 * new string only from the first start tag that would open at depth `limit` or deeper, and it
 * drops that tag and every later one like it. Comments, declarations and processing instructions
 * are skipped to their end. The text of raw-text elements outside SVG or MathML is jumped over to
 * its end tag.
 */
#include "app/link_previews/nesting_guard.h"

#include <algorithm>
#include <array>
#include <vector>

namespace tv::app {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

constexpr std::array<std::string_view, 16> kVoid = {"area", "base",  "basefont", "bgsound", "br",    "col",
                                                    "embed", "hr",    "img",      "input",   "keygen", "link",
                                                    "meta",  "param", "source",   "track"};
constexpr std::array<std::string_view, 8> kRawText = {"script", "style",   "textarea", "title",
                                                      "xmp",    "iframe",  "noembed",  "noframes"};
// Opening one of these while it is the innermost open element closes it first, as a parser closes
// an open p at a new p.
constexpr std::array<std::string_view, 8> kSelfClosingSiblings = {"p", "li", "dd", "dt", "option", "td", "th", "tr"};

template <std::size_t N>
bool in(const std::array<std::string_view, N>& set, std::string_view name) {
  return std::find(set.begin(), set.end(), name) != set.end();
}

// The tag name at `i` (lower-cased) and the index after it.
std::string readName(std::string_view s, std::size_t& i) {
  std::string name;
  while (i < s.size() && !isSpace(s[i]) && s[i] != '/' && s[i] != '>') name += lower(s[i++]);
  return name;
}

// The index just after the '>' that ends the tag whose attributes start at
// `i` (quoted attribute values may hold '>'); s.size() when it never ends.
std::size_t tagEnd(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    char c = s[i++];
    if (c == '>') return i;
    if (c == '=') {
      while (i < s.size() && isSpace(s[i])) ++i;
      if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
        std::size_t close = s.find(s[i], i + 1);
        if (close == std::string_view::npos) return s.size();
        i = close + 1;
      }
    }
  }
  return s.size();
}

// Where "</name" starts (any case) from `i`, or npos.
std::size_t findEndTag(std::string_view s, std::size_t i, std::string_view name) {
  for (;;) {
    i = s.find("</", i);
    if (i == std::string_view::npos) return i;
    std::size_t j = i + 2, k = 0;
    while (k < name.size() && j < s.size() && lower(s[j]) == name[k]) ++j, ++k;
    // The name must end there, so "</titles" does not end a title.
    if (k == name.size() && (j == s.size() || isSpace(s[j]) || s[j] == '>' || s[j] == '/')) return i;
    i += 2;
  }
}

}  // namespace

std::optional<std::string> flattenDeepNesting(std::string_view s, std::size_t limit) {
  std::vector<std::string> open;
  std::optional<std::string> out;  // made at the first tag left out
  std::size_t copied = 0;          // s[0, copied) is in out
  std::size_t i = 0;
  while ((i = s.find('<', i)) != std::string_view::npos) {
    const std::size_t start = i;
    // An unclosed comment ends the scan, and the rest of the page is kept as it is.
    if (s.compare(i, 4, "<!--") == 0) {
      std::size_t end = s.find("-->", i + 4);
      if (end == std::string_view::npos) break;
      i = end + 3;
      continue;
    }
    if (i + 1 >= s.size()) break;
    const char next = s[i + 1];
    if (next == '!' || next == '?') {
      std::size_t end = s.find('>', i);
      if (end == std::string_view::npos) break;
      i = end + 1;
      continue;
    }
    if (next == '/') {
      std::size_t j = i + 2;
      // A "</" not followed by a letter closes nothing.
      if (j >= s.size() || !isAlpha(s[j])) {
        i = j;
        continue;
      }
      std::string name = readName(s, j);
      auto it = std::find(open.rbegin(), open.rend(), name);
      // Closes the innermost open element of that name and everything opened after it. Example:
      // [html, body, div, span] with `</div>` leaves [html, body]. An end tag with no match
      // changes nothing.
      if (it != open.rend()) open.erase(std::prev(it.base()), open.end());
      i = tagEnd(s, j);
      continue;
    }
    if (!isAlpha(next)) {
      i += 1;
      continue;
    }
    std::size_t j = i + 1;
    const std::string name = readName(s, j);
    const std::size_t end = tagEnd(s, j);
    i = end;
    // Void elements are never counted and never left out, at any depth.
    if (in(kVoid, name)) continue;
    // plaintext makes the rest of the page text, so nothing after it is counted or left out.
    if (name == "plaintext") break;
    if (in(kSelfClosingSiblings, name)) {
      // Both closings happen before the depth test, so `<li><li>` does not deepen the stack.
      if (name == "tr" && !open.empty() && (open.back() == "td" || open.back() == "th")) open.pop_back();
      if (!open.empty() && open.back() == name) open.pop_back();
    }
    // Inside SVG and MathML these names hold markup, not text.
    const bool foreign = std::any_of(open.begin(), open.end(), [](const std::string& n) { return n == "svg" || n == "math"; });
    const bool raw = in(kRawText, name) && !foreign;
    // Raw-text elements always stay: left out, their text would turn into markup.
    if (open.size() >= limit && !raw) {
      if (!out) {
        out.emplace();
        out->reserve(s.size());
      }
      out->append(s.substr(copied, start - copied));
      copied = end;
    } else {
      open.push_back(name);
    }
    // A raw-text element that never ends stops the scan there.
    if (raw) {
      i = findEndTag(s, i, name);
      if (i == std::string_view::npos) break;
    }
  }
  // The rest of the page after the last cut is appended. When nothing was cut, nullopt tells the
  // caller to keep the page.
  if (out) out->append(s.substr(std::min(copied, s.size())));
  return out;
}

}  // namespace tv::app
