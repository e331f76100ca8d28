#pragma once
// The beginning of a text file behind a short-lived download address (a
// drive file, plain text, JSON or source code), for a page that cannot
// fetch the address itself. The address is fetched with a byte limit, the
// bytes must be UTF-8 text, and they come back in the chat envelope with
// the reply's content type and whether the file went on past the limit.
//
// Any http or https address the page names is fetched, through the shared
// API client: no bearer token (so no refresh-and-replay), no redirects
// followed, and only cookies whose scope covers the address. The area keeps
// no state and takes no lock.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/shared/area.h"
#include "controllers/tessik/operations.h"
#include "internal/core/context.h"
#include "internal/net/http.h"

namespace tv::app {

inline constexpr std::size_t kTextPreviewDefaultBytes = 262144;
inline constexpr std::size_t kTextPreviewMaxBytes = 2097152;
// The most of a refused reply read for its error text.
inline constexpr std::size_t kTextPreviewErrorBytes = 512;

// The limit for a request of `asked` bytes: the default for 0 or less, at
// most 2 MiB.
std::size_t textPreviewLimit(std::int64_t asked);

// `bytes` without an incomplete UTF-8 character at its end (a lead byte
// followed by fewer continuation bytes than it announces).
std::string_view withoutCutCharacter(std::string_view bytes);

// The preview of `url` (untrimmed as the page gave it). `response` is always
// an object: {text, content_type, truncated} on success, empty on failure.
rows::Outcome fetchTextPreview(const Context& ctx, net::Client& client, std::string_view url,
                               std::int64_t maxBytes);

class TextPreviews final : public Area {
 public:
  using Area::Area;
  std::string_view name() const override { return "text previews"; }
  // FetchTextPreviewFromURL, on a lane of its own: the addresses belong to
  // no one service, and a slow host must not hold the chat service's calls.
  void addOperations(platform::Bindings& bindings) override;

  rows::Outcome FetchTextPreviewFromURL(std::string_view url, std::int64_t maxBytes);
};

}  // namespace tv::app
