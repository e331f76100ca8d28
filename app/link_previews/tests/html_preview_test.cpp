/*
 * Tests the reader that fills a URLPreview from an HTML page against one fixed base URL: which
 * title, meta and picture candidate wins each field, byte limits that cut only at whole UTF-8
 * characters, long padded titles checked against decoding the whole text twice and trimming it, a
 * deeply nested page, and resolving URLs and picking the first value with text.
 */
#include "app/link_previews/html_preview.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "internal/html/unescape.h"
#include "internal/text/text.h"

namespace tv::app {
namespace {

// A base with a port and a nested path, so relative pictures show what they resolve against; the
// site name falls back to its host without the port.
url::Url base() { return url::parse("https://news.fixture-site.com:8443/articles/today/story.html").url; }

URLPreview read(const std::string& page) {
  URLPreview p;
  parseHTMLPreview(page, p, base());
  return p;
}

TEST(HTMLPreview, PicksCandidatesInOrderOfPreference) {
  struct Case {
    const char* what;
    std::string page;
    URLPreview want;  // URL and Error stay empty
  };
  // Open graph fields win over twitter ones, which win over the title element and the description
  // meta, and the site name falls back to the base's host. Within one key the first picture and
  // the last title with text win, and a meta with a non-empty property is not read by its name.
  const Case cases[] = {
      {"open graph before twitter before the document",
       R"(<html><head><title>Doc</title>
          <meta name="description" content="doc desc"><meta name="application-name" content="DocApp">
          <meta name="twitter:title" content="TW"><meta name="twitter:description" content="tw desc">
          <meta name="twitter:image" content="https://img.fixture-site.com/tw.png"><meta name="twitter:site" content="@tw">
          <meta property="og:title" content="OG"><meta property="og:description" content="og desc">
          <meta property="og:image" content="https://img.fixture-site.com/og.png"><meta property="og:site_name" content="OGSite">
          </head></html>)",
       {"", "OG", "og desc", "https://img.fixture-site.com/og.png", "OGSite", ""}},
      {"twitter when there is no open graph",
       R"(<title>Doc</title><meta name="twitter:title" content="TW"><meta name="twitter:image:src" content="/t.png">
          <meta name="twitter:site" content="@tw"><meta name="description" content="doc desc">)",
       {"", "TW", "doc desc", "https://news.fixture-site.com:8443/t.png", "@tw", ""}},
      {"the document alone, the host as site name",
       "<title>  Just a title </title><p>body", {"", "Just a title", "", "", "news.fixture-site.com", ""}},
      {"first picture, last title",
       R"(<meta property="og:image" content="a.png"><meta property="og:image:secure_url" content="b.png">
          <meta property="og:title" content="one"><meta property="og:title" content="two">)",
       {"", "two", "", "https://news.fixture-site.com:8443/articles/today/a.png", "news.fixture-site.com", ""}},
      {"a known property wins over the name; unknown properties hide it",
       R"(<meta property="og:video" name="description" content="hidden"><meta name="description" content="shown">)",
       {"", "", "shown", "", "news.fixture-site.com", ""}},
      {"keys trimmed and lower-cased, empty contents skipped",
       R"(<meta PROPERTY=" OG:Title " content="  Spaced  "><meta property="og:description" content="   ">
          <meta property="" name="Description" content="by name">)",
       {"", "Spaced", "by name", "", "news.fixture-site.com", ""}},
      {"keys in any case, outside ASCII lower-cased as Unicode text",
       "<meta name=TWITTER:Description content=tw><meta name=Og:T\u0130TLE content=dotted><meta name=og:t\u0131tle content=dotless>",
       {"", "dotted", "tw", "", "news.fixture-site.com", ""}},
      {"the last title with text, however its white space is written",
       R"(<meta property=og:title content=one><meta property=og:title content="t&amp;#119;o">
          <meta property=og:title content="&amp;nbsp;&#32;&amp;ThickSpace;"><meta property=og:title content=&amp;nbsp&amp;Tab;>)",
       {"", "two", "", "", "news.fixture-site.com", ""}},
      {"the first picture with text, after pictures of white space",
       R"(<meta property=og:image content="&amp;#32;"><meta property=og:image content=a.png><meta property=og:image content=b.png>)",
       {"", "", "", "https://news.fixture-site.com:8443/articles/today/a.png", "news.fixture-site.com", ""}},
      {"decoded twice", R"(<title>Tom &amp;amp; Jerry</title><meta property="og:description" content="a &amp;lt; b">)",
       {"", "Tom & Jerry", "a < b", "", "news.fixture-site.com", ""}},
      {"the first title with text wins, wherever it stands",
       "<title> </title><body><svg><title>Vector <tspan>name</tspan></title></svg><title>Later</title>",
       {"", "Vector name", "", "", "news.fixture-site.com", ""}},
      {"a protocol-relative picture takes the page's scheme",
       R"(<meta property="og:image" content="//cdn.fixture-site.com/p.png">)",
       {"", "", "", "https://cdn.fixture-site.com/p.png", "news.fixture-site.com", ""}},
      {"an unparsable picture stays as written",
       R"(<meta property="og:image" content="http://[bad/x.png">)",
       {"", "", "", "http://[bad/x.png", "news.fixture-site.com", ""}},
      {"not a page at all", std::string("\x00\xff<\x01>&#;", 9), {"", "", "", "", "news.fixture-site.com", ""}},
  };
  // Each preview is compared whole, with the case's label on failure.
  for (const Case& c : cases) EXPECT_EQ(read(c.page), c.want) << c.what;
}

// A cut at the byte limit never leaves half a character behind.
TEST(HTMLPreview, LimitsCutAtWholeCharacters) {
  // One byte then 200 two-byte characters: 401 bytes, each character starting at an odd byte, so
  // byte 299 begins one and a 300-byte cut would split it.
  std::string title = "a";
  for (int i = 0; i < 200; ++i) title += "\u00e9";  // two bytes each: byte 300 starts inside one
  std::string site(250, 's');
  URLPreview p = read("<title>" + title + "</title><meta property=og:site_name content=" + site + ">");
  // The title keeps 299 bytes, the site name 200 whole ASCII bytes.
  EXPECT_EQ(p.Title, title.substr(0, 299));
  EXPECT_EQ(p.SiteName, site.substr(0, 200));
  // White space is trimmed before the cut: "€€" is six bytes and four would split the second, so
  // one "€" stays; " abc " fits three bytes only once trimmed.
  EXPECT_EQ(boundedPreviewText("  \u20ac\u20ac  ", 4), "\u20ac");
  EXPECT_EQ(boundedPreviewText(" abc ", 3), "abc");
}

// A long title is read only as far as the card shows it: random titles,
// many padded with white space written in references, read as a document
// title and as an SVG title of many pieces, against reading all of it.
TEST(HTMLPreview, LongTitlesShowWhatReadingAllOfThemShows) {
  // White space written directly, once encoded and twice encoded, so some only shows after the
  // second decoding.
  const std::string_view space[] = {" ", "&#32;", "&amp;#32;", "&amp;nbsp", "&nbsp;", "\n", "&amp;Tab;", "\u3000"};
  const std::string_view any[] = {"a", "&amp;", "&amp;amp;", "&#x41;", "&notin", "&amp;notin;", "&", "#", ";", "x",
                                  "&amp;#", "\u00e9", "&amp;nbs", "p", " ", "&#32;", "&amp;#32;", "&amp;nbsp"};
  // A fixed seed, so every run reads the same titles.
  std::mt19937 random(300);
  // The reference: decode the whole text twice, then trim it.
  const auto twiceTrimmed = [](std::string_view s) {
    return std::string(text::trim(html::unescapeString(html::unescapeString(s))));
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> pieces(1 + random() % 1500);
    // Even rounds start with up to all but one piece made of white space only, to test titles
    // padded at the front.
    const std::size_t padding = round % 2 == 0 ? random() % pieces.size() : 0;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      const std::size_t n = 1 + random() % 4;
      for (std::size_t m = 0; m < n; ++m) pieces[k] += k < padding ? space[random() % std::size(space)] : any[random() % std::size(any)];
    }
    std::string document, svg, joined;
    for (const std::string& piece : pieces) {
      document += piece;
      // Each piece of the SVG title is followed by an "<i>" tag, so the reader gets the title in
      // many pieces.
      svg += piece + "<i>";
      const std::string once(text::trim(html::unescapeString(piece)));
      // The expected SVG title: each piece decoded once and trimmed, blank ones dropped, joined by
      // single spaces; the reference then decodes it a second time.
      if (!once.empty()) joined += (joined.empty() ? "" : " ") + once;
    }
    // The page reader reads a title's text to 64 KiB: these stay below.
    if (svg.size() >= 60000) continue;
    EXPECT_EQ(read("<title>" + document + "</title>").Title, boundedPreviewText(twiceTrimmed(document), kPreviewTitleLimit))
        << document;
    EXPECT_EQ(read("<svg><title>" + svg + "</title></svg>").Title, boundedPreviewText(twiceTrimmed(joined), kPreviewTitleLimit))
        << svg;
  }
}

// Twenty thousand open spans before the meta: the reader still reaches it, and its og:title
// replaces the document title.
TEST(HTMLPreview, DeeplyNestedPagesAreRead) {
  std::string page = "<title>deep</title>";
  for (int i = 0; i < 20000; ++i) page += "<span>";
  page += "<meta property=og:title content=inner>";
  URLPreview p = read(page);
  EXPECT_EQ(p.Title, "inner");
}

TEST(HTMLPreview, ResolveAndPick) {
  // The value is trimmed and its inner space escaped.
  EXPECT_EQ(resolveURL(base(), " /a b.png ").url, "https://news.fixture-site.com:8443/a%20b.png");
  // ".." from /articles/today/ goes up one directory.
  EXPECT_EQ(resolveURL(base(), "../up.png").url, "https://news.fixture-site.com:8443/articles/up.png");
  EXPECT_EQ(resolveURL(base(), "data:image/png;base64,AA").url, "data:image/png;base64,AA");
  EXPECT_TRUE(resolveURL(base(), "http://[::1").err);
  // Values are trimmed: the first with text is "x", and where none has text the result is empty.
  EXPECT_EQ(pickFirstNonEmpty({"", " \t", " x ", "y"}), "x");
  EXPECT_EQ(pickFirstNonEmpty({"", " "}), "");
}

}  // namespace
}  // namespace tv::app
