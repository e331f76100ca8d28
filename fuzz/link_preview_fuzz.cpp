// Any bytes as a page for its preview card: the reader must accept
// everything a browser would, never crash, and keep its limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/link_previews/html_preview.h"
#include "internal/html/unescape.h"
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
  (void)tv::html::unescapeString(page);
  return 0;
}
