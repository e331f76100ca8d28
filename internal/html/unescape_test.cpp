#include "internal/html/unescape.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

#include "internal/text/text.h"

namespace tv::html {
namespace {

// The reference table, as the decoder's own tables are made from it.
struct Entity {
  std::string_view name;
  char32_t first;
  char32_t second;
};
constexpr Entity kEntities[] = {
#include "internal/html/entities_table.inc"
};

TEST(Unescape, ReferencesOfEveryKind) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"Tom &amp;amp; Jerry", "Tom &amp; Jerry"},  // one pass only
      {"&lt;b&gt; &quot;x&quot; &apos;", "<b> \"x\" '"},
      {"&AMP; &Amp;", "& &Amp;"},                      // names are case-sensitive
      {"&NotEqualTilde; &fjlig;", "\u2242\u0338 fj"},  // two code points
      {"&copy 2024 &copy;", "\u00a9 2024 \u00a9"},   // a legacy name stands without ";"
      {"&ampx &notit; &notin;", "&x \u00acit; \u2209"},
      {"&unknown; & &; &#; &# &#x &#xz", "&unknown; & &; &#; &# &#x &#xz"},
      {"&#38; &#x26; &#X26 &#65&#66", "& & & AB"},
      {"&#128; &#x9F;", "\u20ac \u0178"},  // Windows-1252
      {"&#0; &#xD800; &#x110000; &#99999999999999999999;", "\ufffd \ufffd \ufffd \ufffd"},
      {"&#0000000000065; &#x00000000041; &#4294967361; &#x100000041; &#1114111; &#1114112;", "A A \ufffd \ufffd \U0010ffff \ufffd"},
      {"&#x1F600;", "\U0001F600"},
      {"trailing &", "trailing &"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unescapeString(c.in), c.out) << c.in;
    // Appended, the same after what was there.
    std::string gathered = "x &amp; ";
    appendUnescapedString(c.in, gathered);
    EXPECT_EQ(gathered, "x &amp; " + std::string(c.out)) << c.in;
  }
}

// Two names decode to more bytes than they are written with: a text of
// little else, short or long, decodes whole, alone and appended.
TEST(Unescape, TextsThatGrowWhenDecoded) {
  for (const std::size_t count : {1, 12, 13, 14, 1000}) {
    std::string in, out;
    for (std::size_t k = 0; k < count; ++k) {
      in += k % 2 ? "&nLt;" : "&nGt;";
      out += k % 2 ? "\u226A\u20D2" : "\u226B\u20D2";
      // Text between references, now and then.
      const std::string text(k % 7 == 6 ? 3 : 0, 'x');
      in += text;
      out += text;
    }
    EXPECT_EQ(unescapeString(in), out) << count;
    EXPECT_EQ(unescapeAttribute(in), out) << count;
    std::string gathered = "x";
    appendUnescapedString(in, gathered);
    EXPECT_EQ(gathered, "x" + out) << count;
  }
}

// Every name of the reference table is found: each reads as the same
// characters written as numbers (which need no lookup of a name).
TEST(Unescape, EveryNamedReferenceIsFound) {
  for (const Entity& e : kEntities) {
    std::string numeric = "&#" + std::to_string(e.first) + ";";
    if (e.second) numeric += "&#" + std::to_string(e.second) + ";";
    EXPECT_EQ(unescapeString("&" + std::string(e.name)), unescapeString(numeric)) << e.name;
  }
}

// In an attribute value a legacy name running into "=" or more letters is
// text, so query strings keep their parameters.
TEST(Unescape, AttributeValuesKeepLegacyNamesThatRunOn) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"/p?a=1&copy=2&amp;b=3", "/p?a=1&copy=2&b=3"},
      {"&ampx &notit &copy &copy; &notin;", "&ampx &notit © © ∉"},
      {"&#38;x &lt", "&x <"},
  };
  for (const Case& c : cases) EXPECT_EQ(unescapeAttribute(c.in), c.out) << c.in;
}

// Whether a text holds more than white space once decoded is read without
// decoding it whole; each answer is the one decoding gives.
TEST(Unescape, TextOnceDecodedIsTextOrWhiteSpace) {
  const std::string_view cases[] = {
      "", " \t\r\n", "x", "&", "&;", "&#", "&#x", "&#;", "&nbsp;", "&nbsp", "&nbspx", "&nbsp=", "&nbsp;x", "&#32;&#x9;&#10",
      "&#0;", "&#133;", "&#x85;", "&#xA0", "&Tab;&NewLine;", "&ThickSpace;", "&NotEqualTilde;", "\xc2\xa0\xe3\x80\x80",
      "\xc2", "\xe2\x80", "\xff", {"\0", 1}, "&amp;", "&amp;nbsp;", "&amp;nbsp", "&amp;nbspx",
      "&amp;nbsp=", "&amp;#32", "&amp;#32;", "&amp;#x20&#32;", "&amp;#32&amp;#x9", "&amp;nbsp&amp;nbsp;", "&amp;nbsp&#32;",
      "&amp;n&#98;sp;", "&amp;nbs&#112;", "&amp;nb&#115;p&#59;", "&#38;nbsp;", "&#x26;#32;", "&AMP;Tab;", "&amp;amp;",
      "&amp;&amp;", "&&nbsp;", "&amp;ThickSpace;&amp;Tab;", "&amp;notin", "&amp;not;", "&amp;#", "&amp;#x", "&amp;#;",
      "&amp;nbsp\r", "&amp;nbsp\xc2\xa0", {"&amp;#9\0", 8}, "&amp;#&#51;2;", "&amp;#x&#50;0;", "&nb&#115;p;",
      "&nbs&#112;&nbsp;", "&Tab&#59;", "&lt&#110;bsp;", "&amp;&num;32&semi;", "&amp;&#102;jlig;", "&amp;nbsp&AMP;nbsp",
      "&amp;nbsp;&#110;", "&amp;lt&#59;",
  };
  for (const std::string_view s : cases) {
    std::string buffer;
    EXPECT_EQ(decodesToText(s), !text::trim(unescapeString(s)).empty()) << s;
    EXPECT_EQ(attributeDecodesToText(s, buffer), !text::trim(unescapeString(unescapeAttribute(s))).empty()) << s;
  }
}

// The same for every name of the reference table, written once and twice,
// alone and between white space: those that decode to white space are read
// from an index of their own.
TEST(Unescape, EveryNamedReferenceIsTextOrWhiteSpace) {
  for (const Entity& e : kEntities) {
    const std::string name(e.name);
    for (const std::string& s : {"&" + name, " &" + name + " \t", "&amp;" + name, "&amp;" + name + "&#32;&#32;&#32;"}) {
      std::string buffer;
      EXPECT_EQ(decodesToText(s), !text::trim(unescapeString(s)).empty()) << s;
      EXPECT_EQ(attributeDecodesToText(s, buffer), !text::trim(unescapeString(unescapeAttribute(s))).empty()) << s;
    }
  }
}

// What a card shows of a title, decoded only as far as it needs, against the
// whole text decoded and trimmed: random texts of the pieces that make
// references, white space and text meet at the points where decoding stops
// and goes on, given whole and in growing parts.
TEST(Unescape, TrimmedDecodingKnowsTheStartOfTheWholeDecoding) {
  const std::string_view pieces[] = {"&amp;", "&#32;", "&#x3000;", "&nbsp", "&not", "in;", "&", "#", "x41", ";",
                                     " ", "\t", "\u3000", "\u00e9", "a", "Z", "7", ".", "&ThickSpace;", "&#0000000000065;"};
  std::mt19937 random(43);
  for (int round = 0; round < 4000; ++round) {
    std::string s;
    const std::size_t count = random() % 600;
    // Texts of white space first, then text, for some rounds.
    const std::size_t spaces = round % 3 == 0 ? random() % 400 : 0;
    for (std::size_t k = 0; k < spaces; ++k) s += pieces[1 + random() % 3];
    for (std::size_t k = 0; k < count; ++k) s += pieces[random() % std::size(pieces)];
    const std::size_t want = 1 + random() % 300;
    const std::string whole = std::string(text::trim(unescapeString(s)));
    const auto shown = [&](std::string_view t) { return text::cut_utf8(t, want > 4 ? want - 4 : 0); };

    EXPECT_EQ(unescapeTrimmed(s, want).substr(0, want), whole.substr(0, want)) << s;

    // Given in parts: once it is known, the rest changes nothing.
    TrimmedDecoding parts(want);
    std::size_t given = 0;
    bool known = false;
    while (given < s.size() && !known) {
      given = std::min(s.size(), given + 1 + random() % 700);
      known = parts.add(std::string_view(s).substr(0, given), false);
    }
    if (!known) continue;
    const std::string soFar = unescapeTrimmed(s.substr(0, given), want);
    ASSERT_GE(soFar.size(), want) << s;
    EXPECT_EQ(shown(soFar), shown(whole)) << s;
    EXPECT_EQ(std::move(parts).take().substr(0, want), whole.substr(0, want)) << s;
  }
}

}  // namespace
}  // namespace tv::html
