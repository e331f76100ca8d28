/*
 * Fetches a page with a browser navigation's headers, reads at most kPreviewPageLimit bytes, reads
 * its card and then inlines the card's picture as a data URL. fetchURLPreview runs this with the
 * browser agent and, when that card is not rich, with the crawler agent, handing over the first
 * attempt's page so that an identical second page reuses its card. Each attempt runs under its own
 * timeout, and each return after the request closes the response and cancels that timeout.
 */
#include "app/link_previews/preview_fetch.h"

#include <utility>

#include "app/link_previews/html_preview.h"
#include "internal/encoding/base64.h"
#include "internal/outbound/guarded_clients.h"
#include "internal/text/text.h"

namespace tv::app {
namespace {

bool allowedImageType(std::string_view t) {
  return t == "image/avif" || t == "image/jpeg" || t == "image/webp" || t == "image/gif" || t == "image/png";
}

}  // namespace

std::string fetchPreviewImageData(const Context& ctx, net::Client& client, std::string_view image,
                                  const LinkPreviewTimings& timings) {
  // An empty or over-long picture URL gives "" without any request.
  if (image.empty() || image.size() > kPreviewImageLimit) return "";
  auto target = url::parse(image);
  if (target.err || outbound::validatePreviewURLTarget(ctx, &target.url, timings.hostLookup)) return "";

  // The timeout derives from the caller's context, so the picture's time also ends when the page's
  // does.
  auto [imageCtx, stop] = with_timeout(ctx, timings.image);
  // A plain variable: clang 14 lambdas cannot capture a structured binding.
  auto cancel = std::move(stop);
  net::Request req;
  req.url = std::string(image);
  req.headers.set("Accept", kPreviewImageAccept);
  req.headers.set("User-Agent", kBrowserUserAgent);
  net::HttpResult got = client.send(imageCtx, std::move(req));
  if (got.err) {
    cancel();
    return "";
  }
  net::Response& resp = got.response;
  auto give = [&](std::string out) {
    resp.close();
    cancel();
    return out;
  };
  if (!net::is_success(resp.status)) return give("");
  // A declared length over the limit is refused before the body is read; an undeclared one is
  // caught by read_at_most below.
  if (auto n = resp.declared_length(); n && *n > kPreviewImageBytes) return give("");
  auto final = url::parse(resp.url);
  // The URL reached after any redirects is checked again, as well as the one asked for.
  if (final.err || outbound::validatePreviewURLTarget(imageCtx, &final.url, timings.hostLookup)) return give("");
  std::string type = resp.headers.get("Content-Type");
  // Parameters after ';' are dropped, so "Image/PNG; q=1" becomes "image/png".
  type = text::to_lower(text::trim(std::string_view(type).substr(0, type.find(';'))));
  if (!allowedImageType(type)) return give("");
  std::string bytes;
  bool tooLong = false;
  // A failed read, an empty body or one longer than kPreviewImageBytes all give "".
  if (resp.read_at_most(kPreviewImageBytes, bytes, &tooLong) || bytes.empty() || tooLong) return give("");
  return give(encoding::make_data_url(type, bytes));
}

URLPreview fetchURLPreviewWithUA(const Context& ctx, net::Client& client, const url::Url& u,
                                 std::string_view userAgent, const LinkPreviewTimings& timings,
                                 const ReadPage* earlier, ReadPage* read) {
  URLPreview preview;
  preview.URL = u.string();
  preview.SiteName = u.hostname();

  auto [pageCtx, stop] = with_timeout(ctx, timings.page);
  // A plain variable: clang 14 lambdas cannot capture a structured binding.
  auto cancel = std::move(stop);
  net::Request req;
  req.url = preview.URL;
  req.headers.set("User-Agent", std::string(userAgent));
  req.headers.set("Accept", outbound::kPreviewAccept);
  req.headers.set("Accept-Language", outbound::kPreviewAcceptLanguage);
  req.headers.set("Sec-Fetch-Dest", "document");
  req.headers.set("Sec-Fetch-Mode", "navigate");
  req.headers.set("Sec-Fetch-Site", "none");
  req.headers.set("Upgrade-Insecure-Requests", "1");
  net::HttpResult got = client.send(pageCtx, std::move(req));
  if (got.err) {
    cancel();
    preview.Error = "fetch failed";
    return preview;
  }
  net::Response& resp = got.response;
  auto finish = [&]() {
    resp.close();
    cancel();
    return preview;
  };
  // Any status below 400 goes on to be read.
  if (resp.status >= 400) {
    preview.Error = "http " + resp.status_line();
    return finish();
  }
  url::Url base = u;
  // A final URL the client reports becomes the base for relative links and the card's URL and site
  // name; an unparsable one keeps the URL asked for.
  if (!resp.url.empty()) {
    if (auto final = url::parse(resp.url); !final.err) {
      base = final.url;
      preview.URL = base.string();
      preview.SiteName = base.hostname();
    }
  }
  const std::string type = text::to_lower(resp.headers.get("Content-Type"));
  // A missing Content-Type is taken as HTML, and any type containing "html", such as
  // "application/xhtml+xml", passes.
  if (!type.empty() && type.find("html") == std::string::npos) {
    preview.Error = "non-html content";
    return finish();
  }
  // A longer page is cut and parsed: the card lives in the head.
  std::string body;
  if (resp.read_at_most(kPreviewPageLimit, body)) {
    preview.Error = "body read failed";
    return finish();
  }
  resp.close();
  // The earlier card is reused only when it has no error and both the final URL and the bytes are
  // identical.
  if (earlier && earlier->card.Error.empty() && earlier->url == preview.URL && earlier->body == body) {
    preview = earlier->card;
  } else {
    parseHTMLPreview(body, preview, base, pageCtx);
  }
  // `read` receives the card before its picture is replaced by a data URL.
  if (read) *read = ReadPage{preview.URL, std::move(body), preview};
  // The picture is fetched only for a card without an error; a failed picture fetch leaves Image
  // as "".
  if (preview.Error.empty() && !preview.Image.empty()) {
    preview.Image = fetchPreviewImageData(pageCtx, client, preview.Image, timings);
  }
  return finish();
}

URLPreview fetchURLPreview(const Context& ctx, net::Client& client, const url::Url& u,
                           const LinkPreviewTimings& timings) {
  ReadPage page;
  URLPreview browser = fetchURLPreviewWithUA(ctx, client, u, kBrowserUserAgent, timings, nullptr, &page);
  if (previewIsRich(browser)) return browser;
  URLPreview crawler = fetchURLPreviewWithUA(ctx, client, u, kCrawlerUserAgent, timings, &page);
  // Otherwise the browser's card is returned, even when the crawler attempt failed.
  if (previewIsRich(crawler) || (browser.Title.empty() && !crawler.Title.empty())) return crawler;
  return browser;
}

}  // namespace tv::app
