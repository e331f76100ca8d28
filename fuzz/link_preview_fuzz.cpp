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
  // A text decoded a part at a time, as far as its first bytes need, starts
  // as the whole text decoded at once does.
  const std::string decoded = tv::html::unescapeString(page);
  const std::size_t want = 1 + size % 400;
  const std::string_view whole = tv::text::trim(decoded).substr(0, want);
  if (tv::html::unescapeTrimmed(page, want).substr(0, want) != whole) std::abort();
  return 0;
}
