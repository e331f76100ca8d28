// Reading a preview card (parse, walk, pick) against gumbo's bare parse of
// the same page: the card should cost little beyond the parse itself.
#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <string>

#include "app/link_previews/html_preview.h"
#include "internal/url/url.h"

namespace {

// A news-like page of about `bytes` bytes: a head with the usual card tags,
// then articles with links, lists, entities and inline markup.
std::string makePage(std::size_t bytes) {
  std::string page =
      "<!DOCTYPE html><html lang=en><head><meta charset=utf-8><title>Daily &amp; Weekly News</title>"
      "<meta name=description content=\"Everything that happened today\">"
      "<meta property=og:title content=\"Today&#39;s stories\"><meta property=og:description content=\"All of them\">"
      "<meta property=og:image content=\"/img/lead.jpg\"><meta property=og:site_name content=\"Fixture News\">"
      "<meta name=twitter:card content=summary_large_image><link rel=stylesheet href=/site.css>"
      "<script>window.dataLayer = window.dataLayer || []; function track(e) { dataLayer.push(e); }</script>"
      "</head><body><header><nav><ul><li><a href=/>Home</a><li><a href=/world>World</a></ul></nav></header><main>";
  int n = 0;
  while (page.size() < bytes) {
    const std::string i = std::to_string(n++);
    page += "<article class=\"story s" + i + "\" data-id=" + i + "><h2><a href=\"/story/" + i + "\">Headline " + i +
            " &ndash; what we know</a></h2><p class=lede>Reporters <b>confirmed</b> on Tuesday that the " +
            "committee&rsquo;s findings, published <time datetime=2024-05-01>May 1</time>, show a rise of " +
            "12&nbsp;% <i>year on year</i>.</p><ul><li>First point<li>Second point with <code>code</code></ul>"
            "<img src=\"/img/" + i + ".jpg\" alt=\"Picture " + i + "\" width=640 height=360><!-- ad slot " + i +
            " --><div class=ad><span>Advertisement</span></div></article>\n";
  }
  page += "</main><footer>&copy; Fixture News</footer></body></html>";
  return page;
}

const tv::url::Url& base() {
  static const tv::url::Url u = tv::url::parse("https://news.fixture-site.com/today").url;
  return u;
}

void BM_PreviewExtraction(benchmark::State& state) {
  const std::string page = makePage(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    tv::app::URLPreview p;
    tv::app::parseHTMLPreview(page, p, base());
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(page.size()));
}

void BM_GumboBareParse(benchmark::State& state) {
  const std::string page = makePage(static_cast<std::size_t>(state.range(0)));
  // The options the reader parses with: parse errors are not recorded.
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  for (auto _ : state) {
    GumboOutput* out = gumbo_parse_with_options(&options, page.data(), page.size());
    benchmark::DoNotOptimize(out);
    gumbo_destroy_output(&options, out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(page.size()));
}

}  // namespace

BENCHMARK(BM_PreviewExtraction)->Arg(50 << 10)->Arg(256 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GumboBareParse)->Arg(50 << 10)->Arg(256 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
