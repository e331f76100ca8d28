/*
 * Finds where a script element's text ends by stepping through its bytes with a small state
 * machine: plain data, inside a "<!--" escape, and inside a "<script" nested in that escape, each
 * escape state counting dashes so "-->" returns to data. A "</script" end tag ends the text
 * everywhere except in the nested states, where it only steps back to the escape. Each byte looked
 * at adds one to the caller's steps, and each end tag found adds six more.
 */
#include "app/link_previews/raw_text.h"

namespace tv::app::markup {

std::size_t scriptEnd(std::string_view page, std::size_t i, std::size_t& steps) {
  enum class St { data, escaped, escapedDash, escapedDashDash, doubly, doublyDash, doublyDashDash };
  St st = St::data;
  const std::size_t n = page.size();
  while (i < n) {
    const char c = page[i];
    ++steps;
    const bool escaped = st == St::escaped || st == St::escapedDash || st == St::escapedDashDash;
    const bool doubly = st == St::doubly || st == St::doublyDash || st == St::doublyDashDash;
    if (c == '<') {
      const bool closes = closesRawText(page, i, "script");
      if (closes) steps += 6;
      if (!doubly && closes) return i;
      // The state after "<!--" already counts two dashes, so "<!-->" closes the escape at once.
      if (st == St::data && page.substr(i).starts_with("<!--")) {
        st = St::escapedDashDash;
        i += 4;
        continue;
      }
      if (escaped && namedAt(page, i + 1, "script")) {
        st = St::doubly;
        i += 7;
        continue;
      }
      if (doubly && closes) {
        st = St::escaped;
        i += 8;
        continue;
      }
      if (escaped) st = St::escaped;
      if (doubly) st = St::doubly;
    } else if (c == '-' && (escaped || doubly)) {
      if (st == St::escaped) st = St::escapedDash;
      else if (st == St::escapedDash) st = St::escapedDashDash;
      else if (st == St::doubly) st = St::doublyDash;
      else if (st == St::doublyDash) st = St::doublyDashDash;
    } else if (c == '>' && (st == St::escapedDashDash || st == St::doublyDashDash)) {
      st = St::data;
    } else if (escaped) {
      st = St::escaped;
    } else if (doubly) {
      st = St::doubly;
    }
    ++i;
  }
  return n;
}

}  // namespace tv::app::markup
