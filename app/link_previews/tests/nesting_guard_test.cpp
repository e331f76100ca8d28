/*
 * Checks that flattenDeepNesting leaves out start tags that would open elements past a given
 * depth, returning nothing when the page needs no change. It also checks that a very deep page
 * still yields its card through parseHTMLPreview. The expected outputs show what does not count
 * toward depth: void tags, a stray end tag, and elements closed by an end tag or by a following p,
 * li, td or tr.
 */
#include "app/link_previews/nesting_guard.h"

#include <gtest/gtest.h>

#include <string>

#include "app/link_previews/html_preview.h"

namespace tv::app {
namespace {

TEST(NestingGuard, StartTagsBeyondTheLimitAreLeftOut) {
  struct Case {
    const char* page;
    const char* want;  // nullptr: the page stays as it is
  };
  const Case cases[] = {
      {"<a><b><c>x</c></b></a>", nullptr},
      {"<a><b><c><d>x</d></c></b></a>", "<a><b><c>x</d></c></b></a>"},
      {"<a><b><c><meta property=og:title content=t><br></c>", nullptr},
      {"<a><b><c><title><d><e></title><f>", "<a><b><c><title><d><e></title>"},
      {"<a><b><script>if (a<b && c<d) { x = '<e><f><g>'; }</script><c>", nullptr},
      {"<!--<a><b><c><d>--><a><b>", nullptr},
      {"<a><b></a><c><d><e>", nullptr},
      {"<a></x><b><c><d>", "<a></x><b><c>"},
      {"<p>1<p>2<p>3<p>4<li>a<li>b", nullptr},
      {"<table><tr><td>1<td>2<tr><td>3<td>4</table>", nullptr},
      {"<a title=\"x>y\" data-q='>'><b><c><d><e>", "<a title=\"x>y\" data-q='>'><b><c>"},
      {"<svg><style><g><g><g></style></svg>", "<svg><style><g></style></svg>"},
      {"<A><B><C><D>", "<A><B><C>"},
  };
  for (const Case& c : cases) {
    // With a cap of 3, in "<a><b><c><d>x</d>…" the <d> would be the fourth open element. Only its
    // start tag goes, and "</d>" stays in the output.
    auto got = flattenDeepNesting(c.page, 3);
    if (c.want) {
      ASSERT_TRUE(got) << c.page;
      EXPECT_EQ(*got, c.want) << c.page;
    } else {
      // An empty result means nothing was cut; printing its value makes an unexpected cut visible
      // in the failure message.
      EXPECT_FALSE(got) << c.page << " -> " << got.value_or("");
    }
  }
}

// Without the cap, building this tree takes minutes.
TEST(NestingGuard, HostilelyDeepPageIsReadAndItsCardKept) {
  std::string page = "<title>deep</title>";
  for (int i = 0; i < 200000; ++i) page += "<div>";
  page += "<meta property=og:title content=inner><title>ignored</title>";
  URLPreview p;
  parseHTMLPreview(page, p, url::parse("https://news.fixture-site.com/").url);
  // The expected title is the og:title found after 200000 unclosed divs, not either <title>. So
  // the deep run must not stop the reader from reaching that meta.
  EXPECT_EQ(p.Title, "inner");
}

}  // namespace
}  // namespace tv::app
