#include "internal/html/unescape.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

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

// A numeric reference needs no ";": one of a single digit reads the same at the end of a text as before
// more of it.
TEST(Unescape, NumericReferencesAtTheEndOfAText) {
  for (const auto& [in, out] : {std::pair{"&#9", "\t"}, {"a&#9", "a\t"}, {"&#x9", "\t"}, {"&#65&#9", "A\t"}, {"&#", "&#"}, {"&#x", "&#x"}}) {
    EXPECT_EQ(unescapeString(in), out) << in;
    EXPECT_EQ(unescapeAttribute(in), out) << in;
  }
}

}  // namespace
}  // namespace tv::html
