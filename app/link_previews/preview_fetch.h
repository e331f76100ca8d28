#pragma once
// Fetching a page for its preview card through the guarded preview client:
// first as a desktop browser, and when that gives nothing worth showing, a
// second time as a social network's link crawler (many sites give crawlers
// the card they hide from browsers).
#include <chrono>
#include <string>
#include <string_view>

#include "app/link_previews/url_preview.h"
#include "internal/core/context.h"
#include "internal/net/http.h"
#include "internal/outbound/address_guard.h"
#include "internal/url/url.h"

namespace tv::app {

using namespace std::chrono_literals;

inline constexpr const char* kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.0.0 "
    "Safari/537.36";
inline constexpr const char* kCrawlerUserAgent =
    "facebookexternalhit/1.1 (+http://www.facebook.com/externalhit_uatext.php)";
inline constexpr const char* kPreviewImageAccept = "image/avif,image/webp,image/png,image/jpeg,image/gif;q=0.9";

inline constexpr std::size_t kPreviewPageLimit = 1 << 20;   // bytes of a page that are parsed
inline constexpr std::size_t kPreviewImageBytes = 512 * 1024;  // the largest picture inlined

struct LinkPreviewTimings {
  // One page fetch, its picture included.
  std::chrono::milliseconds page = 10s;
  // The picture, inside the page's time.
  std::chrono::milliseconds image = 5s;
  // The lookup of a URL check.
  std::chrono::milliseconds hostLookup = outbound::kHostCheckLookupLimit;
};

// The browser attempt, and the crawler attempt when the first is not rich;
// the crawler's result wins when it is rich, or when it has a title and the
// browser's has none. A page the crawler gets exactly as the browser did is
// not read a second time.
URLPreview fetchURLPreview(const Context& ctx, net::Client& client, const url::Url& u,
                           const LinkPreviewTimings& timings = {});

// A page an attempt read: its final URL, its bytes and the card read from
// them (before its picture was fetched).
struct ReadPage {
  std::string url;
  std::string body;
  URLPreview card;
};

// One attempt with `userAgent`. Failures are written into Error: "fetch
// failed", "http <status line>", "non-html content", "body read failed",
// and "html parse failed" when the page's time or `ctx` ends while it is
// read. The page is read inside the attempt's time; when it is the page in
// `earlier`, that card is taken instead. `read`, when given, receives the
// page this attempt read.
URLPreview fetchURLPreviewWithUA(const Context& ctx, net::Client& client, const url::Url& u,
                                 std::string_view userAgent, const LinkPreviewTimings& timings = {},
                                 const ReadPage* earlier = nullptr, ReadPage* read = nullptr);

// The picture at `image` as a data URL (AVIF, JPEG, WebP, GIF or PNG of at
// most 512 KiB), or "" when it cannot be had.
std::string fetchPreviewImageData(const Context& ctx, net::Client& client, std::string_view image,
                                  const LinkPreviewTimings& timings = {});

}  // namespace tv::app
