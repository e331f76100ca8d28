/*
 * Checks a link in a fixed order of cheap refusals, then the outbound guard, and only then serves
 * its card. The card comes from the cache, keyed by the parsed URL written back, and is fetched
 * and stored on a miss.
 */
#include "app/link_previews/link_previews.h"

#include "internal/outbound/address_guard.h"
#include "internal/text/text.h"

namespace tv::app {

LinkPreviews::LinkPreviews(std::function<Context()> appContext, std::shared_ptr<net::Client> client,
                           URLPreviewCache& cache, LinkPreviewTimings timings)
    : appContext_(std::move(appContext)), client_(std::move(client)), cache_(cache), timings_(timings) {}

URLPreview LinkPreviews::FetchURLPreview(std::string_view input) {
  URLPreview refused;
  const std::string_view trimmed = text::trim(input);
  if (trimmed.empty()) {
    // An empty input keeps its untrimmed text as URL. The too-long refusal below sets no URL at
    // all, and every later refusal carries the trimmed text.
    refused.URL = std::string(input);
    refused.Error = "empty url";
    return refused;
  }
  if (trimmed.size() > kPreviewURLLimit) {
    refused.Error = "url is too long";
    return refused;
  }
  refused.URL = std::string(trimmed);
  auto parsed = url::parse(trimmed);
  if (parsed.err) {
    refused.Error = "invalid url";
    return refused;
  }
  const std::string scheme = text::to_lower(parsed.url.scheme);
  if (scheme != "http" && scheme != "https") {
    refused.Error = "unsupported scheme";
    return refused;
  }
  if (parsed.url.host.empty()) {
    refused.Error = "missing host";
    return refused;
  }
  // The application's context, not the caller's, bounds both the guard's host lookup and the
  // fetch.
  const Context ctx = appContext_();
  if (Error err = outbound::validatePreviewURLTarget(ctx, &parsed.url, timings_.hostLookup)) {
    refused.Error = err.message();
    return refused;
  }

  // Trimming comes before parsing, so inputs that differ only in surrounding white space share one
  // cache entry.
  const std::string key = parsed.url.string();
  if (auto cached = cache_.lookup(key)) return *cached;
  URLPreview preview = fetchURLPreview(ctx, *client_, parsed.url, timings_);
  cache_.store(key, preview);
  return preview;
}

}  // namespace tv::app
