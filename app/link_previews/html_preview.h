#pragma once
// A preview card read out of an HTML page (page_reader.h): title, description, picture and site name,
// picked from the Open Graph, Twitter and plain document candidates, in that order of preference.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "app/link_previews/url_preview.h"
#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/url/url.h"

namespace tv::app {

inline constexpr std::size_t kPreviewTitleLimit = 300;
inline constexpr std::size_t kPreviewDescriptionLimit = 1000;
inline constexpr std::size_t kPreviewImageLimit = 4096;
inline constexpr std::size_t kPreviewSiteNameLimit = 200;

// Fills Title, Description, Image (an absolute URL when it resolves against `base`) and SiteName (the
// base's host at least) from `body`. Every input is a page; only when `ctx` ends before the page is read
// is Error set, to "html parse failed", and nothing else.
void parseHTMLPreview(std::string_view body, URLPreview& preview, const url::Url& base, const Context& ctx = Context::background());

struct ResolvedURL { std::string url; Error err; };
// `text` (trimmed) as an absolute URL: as written back where it has a scheme, else resolved against `base`.
ResolvedURL resolveURL(const url::Url& base, std::string_view text);

// The first candidate that is not empty after trimming, trimmed: a view of the text the candidate views.
std::string_view pickFirstNonEmpty(std::initializer_list<std::string_view> candidates);
// The text trimmed and cut to at most `limit` bytes, never inside a character.
std::string boundedPreviewText(std::string_view text, std::size_t limit);

}  // namespace tv::app
