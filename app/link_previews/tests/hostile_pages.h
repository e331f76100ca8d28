/*
 * Builds pages for the page reader's tests and benchmark, each cut to an exact byte size: helpers
 * that repeat a unit after a head, a realistic news page to compare with, and a list of named
 * pages each built to push one costly path, such as deep nesting, escaped scripts, references
 * decoded twice, SVG titles and long attribute lists. The list ends with one page made of a slice
 * of each of the others.
 */
#pragma once
// Pages built to make a page reader work hard, and a plain page to compare
// them with, each of a chosen size. Shared by the page reader's tests (which
// count its steps) and its benchmark (which times it).
#include <cstddef>
#include <string>
#include <vector>

namespace tv::app::testing {

// `unit` repeated, cut to `bytes`, after `head`.
inline std::string repeated(std::string head, const std::string& unit, std::size_t bytes) {
  // The loop can pass `bytes` by up to one unit before the cut, so this room avoids a second
  // allocation.
  head.reserve(bytes + unit.size());
  while (head.size() < bytes) head += unit;
  // Cuts the last unit wherever `bytes` falls: head "<svg>", unit "<g>" and 10 bytes grow to
  // "<svg><g><g>" (11 bytes) and end as "<svg><g><g". A head longer than `bytes` is cut too.
  head.resize(bytes);
  return head;
}

// `unit` `count` times.
inline std::string times(const std::string& unit, std::size_t count) {
  std::string out;
  // A count of zero gives the empty string.
  for (std::size_t k = 0; k < count; ++k) out += unit;
  return out;
}

// A news-like page: a head with the usual card tags, then articles with
// links, lists, entities, comments and inline markup.
inline std::string plainPage(std::size_t bytes) {
  // The head holds a full set of card tags, a description, a script and navigation, so a reader
  // finds a complete card early.
  std::string page =
      "<!DOCTYPE html><html lang=en><head><meta charset=utf-8><title>Daily &amp; Weekly News</title>"
      "<meta name=description content=\"Everything that happened today\">"
      "<meta property=og:title content=\"Today&#39;s stories\"><meta property=og:description content=\"All of them\">"
      "<meta property=og:image content=\"/img/lead.jpg\"><meta property=og:site_name content=\"Fixture News\">"
      "<meta name=twitter:card content=summary_large_image><link rel=stylesheet href=/site.css>"
      "<script>window.dataLayer = window.dataLayer || []; function track(e) { dataLayer.push(e); }</script>"
      "</head><body><header><nav><ul><li><a href=/>Home</a><li><a href=/world>World</a></ul></nav></header><main>";
  // Articles are numbered by `n`, so their ids, links and pictures differ from one another.
  for (int n = 0; page.size() < bytes; ++n) {
    const std::string i = std::to_string(n);
    page += "<article class=\"story s" + i + "\" data-id=" + i + "><h2><a href=\"/story/" + i + "\">Headline " + i +
            " &ndash; what we know</a></h2><p class=lede>Reporters <b>confirmed</b> on Tuesday that the " +
            "committee&rsquo;s findings, published <time datetime=2024-05-01>May 1</time>, show a rise of " +
            "12&nbsp;% <i>year on year</i>.</p><ul><li>First point<li>Second point with <code>code</code></ul>"
            "<img src=\"/img/" + i + ".jpg\" alt=\"Picture " + i + "\" width=640 height=360><!-- ad slot " + i +
            " --><div class=ad><span>Advertisement</span></div></article>\n";
  }
  // The cut usually ends inside the last article, leaving an unclosed tag or text at the end.
  page.resize(bytes);
  return page;
}

// Many attribute names on one tag, each different.
inline std::string manyAttributes(std::size_t bytes) {
  // Distinct names "a0", "a1", ... on one meta tag that stays open: no '>' is ever written, and
  // the cut leaves none.
  std::string page = "<title>t</title><meta";
  for (int n = 0; page.size() < bytes; ++n) page += " a" + std::to_string(n);
  page.resize(bytes);
  return page;
}

// A page with a short text naming its shape, so each result can be told apart.
struct HostilePage {
  const char* shape;
  std::string page;
};

inline std::vector<HostilePage> hostilePages(std::size_t bytes) {
  // Each page is built to exactly `bytes`, whatever its head and unit.
  std::vector<HostilePage> pages = {
      {"deep nesting", repeated("<title>t</title>", "<div>", bytes)},
      {"bogus comments", repeated("", "<!--><div><!---><span>--!><div>x--><p>", bytes)},
      {"quote starting an attribute name", repeated("<a =\"x>", "<div ='><b>", bytes)},
      {"end tags the tree ignores", repeated("<div>", "<div></q></span></i></font>", bytes)},
      {"many attribute names", manyAttributes(bytes)},
      {"repeated attributes", repeated("<meta", " content=x property=y name=z", bytes)},
      {"open quote", repeated("<meta content=\"", "<div>", bytes)},
      {"comment of dashes", repeated("<!--", "-", bytes)},
      {"nested svg", repeated("<svg>", "<g><title>a<b>x</title></nope>", bytes)},
      {"svg title of many pieces", repeated("<svg><title>", "a<!---->&amp;<i>", bytes)},
      {"escaped scripts", repeated("<script><!--", "<script>--></script>x<!--", bytes)},
      {"raw text end tags", repeated("<title>", "</titl</title</tit", bytes)},
      {"references", repeated("<title>", "&amp;amp;&#x41;&notin", bytes)},
      {"meta tags", repeated("", "<meta property=og:title content=\"&amp;amp;\">", bytes)},
      {"short meta tags", repeated("", "<meta name=og:title content=&amp;amp;>", bytes)},
      {"meta tags of one reference", repeated("", "<meta name=og:title content=&amp;>", bytes)},
      {"meta tags with an upper-case key", repeated("", "<meta property=OG:TITLE content=\"&amp;amp;\">", bytes)},
      {"meta tags of a legacy name", repeated("", "<meta name=OG:TITLE content=&notin>", bytes)},
      {"meta content of ampersands", repeated("", "<meta name=og:title content=" + times("&a", 2000) + ">", bytes)},
      {"meta content of legacy names", repeated("", "<meta name=og:title content=" + times("&notin", 700) + ">", bytes)},
      {"meta tags of a reference to two characters", repeated("", "<meta name=OG:TITLE content=&nGt;>", bytes)},
      {"meta tags of white space once decoded",
       repeated("", "<meta name=OG:TITLE content=&ThickSpace;&ThickSpace;>", bytes)},
      {"meta content of white space written twice",
       repeated("", "<meta name=og:title content=" + times("&amp;nbsp", 330) + ">", bytes)},
      // The first decoding gives a '&' that the second reads with the letters after it.
      {"meta content of white space joined by the second decoding",
       repeated("", "<meta name=og:title content=" + times("&nbs&#112;", 300) + ">", bytes)},
      {"tags of one letter", repeated("", "<p>", bytes)},
      {"tags of a name and a slash", repeated("", "<a/b>", bytes)},
      {"svg ended by an html tag", repeated("", "<svg><p>", bytes)},
      {"svg elements opened and closed", repeated("<svg>", "<g></g>", bytes)},
      {"svg elements left open", repeated("<svg>", "<g>", bytes)},
      {"end tags of no open svg element", repeated("<svg>", "</x>", bytes)},
      {"html elements inside an svg title", repeated("<svg><title>", "<i></i>", bytes)},
  };
  std::string mix;
  // One slice from each page, one byte more than an even share so the slices reach `bytes`: 31
  // pages and 1000 bytes give slices of 33, 1023 bytes in all, cut to 1000.
  const std::size_t slice = bytes / pages.size() + 1;
  for (const HostilePage& p : pages) mix += p.page.substr(0, slice);
  mix.resize(bytes);
  // The mixed page is added last, after the 31 it was made from.
  pages.push_back({"all of them in one page", std::move(mix)});
  return pages;
}

}  // namespace tv::app::testing
