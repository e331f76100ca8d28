// Any bytes as a page for its preview card: the reader must accept
// everything a browser would, never crash, and keep its limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/link_previews/html_preview.h"
#include "internal/html/unescape.h"
#include "internal/text/text.h"
#include "internal/url/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const tv::url::Url base = tv::url::parse("https://news.fixture-site.com/a/b.html").url;
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  tv::app::URLPreview p;
  tv::app::parseHTMLPreview(page, p, base);
  if (p.Title.size() > tv::app::kPreviewTitleLimit || p.Description.size() > tv::app::kPreviewDescriptionLimit ||
      p.SiteName.size() > tv::app::kPreviewSiteNameLimit || p.SiteName.empty() || !p.Error.empty()) {
    std::abort();
  }
  // What the card shows is text: valid UTF-8 whatever the page holds.
  if (!tv::text::valid_utf8(p.Title) || !tv::text::valid_utf8(p.Description) || !tv::text::valid_utf8(p.SiteName)) std::abort();
  // Decoding adds whole characters only: valid UTF-8 stays valid, and a
  // text without '&' stays as it is.
  for (const std::string& decoded : {tv::html::unescapeString(page), tv::html::unescapeAttribute(page)}) {
    if (tv::text::valid_utf8(page) && !tv::text::valid_utf8(decoded)) std::abort();
    if (page.find('&') == std::string_view::npos && decoded != page) std::abort();
  }
  return 0;
}
