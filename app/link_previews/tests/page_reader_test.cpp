/*
 * Tests the page reader behind parseHTMLPreview in four ways. First, which constructs hide markup
 * from it and which do not. Second, that hostile page shapes cost it at most three times the steps
 * of a plain page of equal size. Third, that a card placed after a long hostile run is still
 * found. Fourth, that a stop callback or a cancelled context ends the reading early.
 */
#include "app/link_previews/page_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/link_previews/html_preview.h"
#include "app/link_previews/tests/hostile_pages.h"

namespace tv::app {
namespace {

using namespace std::string_view_literals;

// Parses the page against one fixed base URL and returns the card, so each case compares only
// Title and Description.
URLPreview card(std::string_view page) {
  URLPreview p;
  parseHTMLPreview(page, p, url::parse("https://news.fixture-site.com/").url);
  return p;
}

// What hides markup and what does not, as a browser reads the page.
TEST(PageReader, MarkupAsABrowserSeesIt) {
  struct Case {
    const char* what;
    std::string_view page;
    const char* title;
    const char* description;
  };
  // The SVG name cases show that end tags match names regardless of case, even past seven bytes.
  // Names differing at or after the seventh byte stay distinct: "a b" is the title text when an
  // unmatched end tag leaves the title open. The last case expects CR LF and a lone CR both to
  // become LF, and NUL to become U+FFFD.
  const Case cases[] = {
      {"abrupt comments end at once", "<!--><meta name=description content=a><!---><title>t</title>", "t", "a"},
      {"--!> ends a comment", "<!-- x --!><title>t</title><!-- <title>no</title> -->", "t", ""},
      {"a comment that never ends hides the rest", "<!-- <title>no</title>", "", ""},
      {"a quote in an attribute name does not open a value",
       "<a =\"x><title>t</title><meta name=description content=\"a>b\">", "t", "a>b"},
      {"a tag cut by the page's end is dropped", "<title>t</title><meta name=description content=cut", "t", ""},
      {"the first of repeated attributes counts",
       "<meta name=description name=keywords content=first content=second>", "", "first"},
      {"markup inside a title is text", "<title>a <b>bold</b> move</title>", "a <b>bold</b> move", ""},
      {"a title without its end tag runs to the end", "<title>open", "open", ""},
      {"a self-closed title still holds text", "<title/>t</title>", "t", ""},
      {"script text is no markup", "<script>x = '<title>no</title>';</script><title>t</title>", "t", ""},
      {"an escaped script hides an end tag behind a nested script",
       "<script><!--<script></script><title>no</title>--></script><title>t</title>", "t", ""},
      {"textarea and style hide markup",
       "<textarea><meta name=description content=no></textarea><style><title>no</title></style><title>t</title>", "t",
       ""},
      {"plaintext makes the rest text", "<plaintext><title>no</title>", "", ""},
      {"CDATA is text in SVG and a comment in HTML",
       "<![CDATA[<title>no]]><svg><title><![CDATA[<b>]]>x</title></svg>", "<b>x", ""},
      {"an SVG style holds markup", "<svg><style><title>in svg</title></style></svg>", "in svg", ""},
      {"a meta inside SVG leaves it", "<svg><g><meta name=description content=d><title>html</title>", "html", "d"},
      {"an HTML title inside an SVG title is part of its text",
       "<svg><title>outer<foreignObject><title>inner</title></foreignObject></title></svg>", "outer inner", ""},
      {"an SVG end tag closes its element in any case", "<svg><G><title>a</g>b</title></svg>", "a", ""},
      {"an SVG name of seven bytes", "<svg><abcdefg><title>a</ABCDEFG>b</title></svg>", "a", ""},
      {"an SVG name of eight bytes", "<svg><abcdefgh><title>a</abcdefgH>b</title></svg>", "a", ""},
      {"names that differ in their seventh byte", "<svg><abcdefg><title>a</abcdefh>b</title></svg>", "a b", ""},
      {"names that differ past seven bytes", "<svg><abcdefgh><title>a</abcdefgi>b</title></svg>", "a b", ""},
      {"an SVG end tag cut by the page's end", "<svg><g><title>a</g", "a", ""},
      {"references decoded by the parser and once more",
       "<title>&lt;&amp;amp;&gt;</title><meta name=description content=\"&amp;lt;&#x41;\">", "<&>", "<A"},
      {"line breaks and NUL as the input stream gives them", "<title>a\r\nb\rc\0d</title>"sv,
       "a\nb\nc\xEF\xBF\xBD" "d", ""},
  };
  for (const Case& c : cases) {
    URLPreview p = card(c.page);
    EXPECT_EQ(p.Title, c.title) << c.what;
    EXPECT_EQ(p.Description, c.description) << c.what;
  }
}

// Returns the reader's step count for the page. It reads the whole page: the meta handler ignores
// each tag, and the title handler never asks the reader to stop.
std::size_t steps(std::string_view page) {
  PageEvents events;
  events.title = [](std::string) { return false; };  // keep reading every title
  events.meta = [](const MetaTag&) {};
  return readPage(page, events).steps;
}

// The reader's work on each hostile shape stays within three times its
// work on a plain page of the same size: counted in steps, so the bound
// holds however fast the machine is.
TEST(PageReader, HostilePagesCostAtMostThreeTimesAPlainOne) {
  // One MiB, 1048576 bytes, for the plain page and for every hostile page alike.
  constexpr std::size_t kSize = 1 << 20;
  const std::size_t plain = steps(testing::plainPage(kSize));
  // The plain page must cost at least one step per two bytes, so the threefold bound below is not
  // made loose by a tiny baseline.
  ASSERT_GE(plain, kSize / 2);
  for (const testing::HostilePage& h : testing::hostilePages(kSize)) {
    // Each hostile shape is padded or cut to exactly kSize, so its step count is compared with a
    // plain page of the same length.
    ASSERT_EQ(h.page.size(), kSize) << h.shape;
    EXPECT_LE(steps(h.page), 3 * plain) << h.shape;
  }
}

// Hostile shapes hide nothing that follows them.
TEST(PageReader, CardAfterHostileMarkupIsFound) {
  const std::string tail = "<meta property=og:title content=after>";
  // Each shape is repeated 20000 times; for "<div>" that is 100000 bytes of markup before the
  // tail. The shapes are deep nesting, stray end tags, nested SVG, a quote in an attribute name,
  // and many bare attributes.
  for (const char* shape : {"<div>", "</q></span></i></font>", "<svg><g>", "<a =\"x>", "<span a b c d e f>"}) {
    std::string page;
    for (int k = 0; k < 20000; ++k) page += shape;
    page += tail;
    EXPECT_EQ(card(page).Title, "after") << shape;
  }
}

TEST(PageReader, StopEndsTheReading) {
  const std::string page = testing::plainPage(1 << 20);
  int asked = 0;
  PageEvents events;
  // The stop callback says yes on its third call, so the reading ends there. The reader must check
  // it often enough that fewer than half the page's bytes are stepped through.
  events.stop = [&] { return ++asked == 3; };
  PageReading r = readPage(page, events);
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(asked, 3);
  EXPECT_LT(r.steps, page.size() / 2);

  auto [ctx, cancel] = with_cancel(Context::background());
  // Cancelled before parsing begins: parseHTMLPreview must report "html parse failed" and leave
  // the title empty.
  cancel();
  URLPreview p;
  parseHTMLPreview(page, p, url::parse("https://news.fixture-site.com/").url, ctx);
  EXPECT_EQ(p.Error, "html parse failed");
  EXPECT_EQ(p.Title, "");
}

}  // namespace
}  // namespace tv::app
