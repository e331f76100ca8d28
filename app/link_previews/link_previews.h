#pragma once
// The link-preview area of the program: the front end asks for the card of
// a link it shows, and gets it from the process-wide cache or fetched
// through the guarded preview client. Fetches run under the application's
// context (they end when the program quits), not under the front end's call.
#include <functional>
#include <memory>
#include <string_view>

#include "app/link_previews/preview_cache.h"
#include "app/link_previews/preview_fetch.h"
#include "app/link_previews/url_preview.h"
#include "internal/core/context.h"
#include "internal/net/http.h"

namespace tv::app {

inline constexpr std::size_t kPreviewURLLimit = 4096;

class LinkPreviews {
 public:
  // `appContext` gives the application's context; `client` is the guarded
  // preview client; `cache` outlives this object.
  LinkPreviews(std::function<Context()> appContext, std::shared_ptr<net::Client> client, URLPreviewCache& cache,
               LinkPreviewTimings timings = {});

  // The card of `url`: always a preview, every failure written into Error.
  // Refusals before any fetch ("empty url", "url is too long", "invalid
  // url", "unsupported scheme", "missing host" and the guard's texts) are
  // not cached; everything fetched is.
  URLPreview FetchURLPreview(std::string_view url);

 private:
  std::function<Context()> appContext_;
  std::shared_ptr<net::Client> client_;
  URLPreviewCache& cache_;
  LinkPreviewTimings timings_;
};

}  // namespace tv::app
