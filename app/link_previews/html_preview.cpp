#include "app/link_previews/html_preview.h"

#include <algorithm>

#include "app/link_previews/page_reader.h"
#include "internal/html/unescape.h"
#include "internal/text/text.h"

namespace tv::app {
namespace {

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

// The candidates of one source: title, description, image, site.
struct Candidates {
  std::string title;
  std::string description;
  std::string image;
  std::string site;
};

struct Collected {
  Candidates og;
  Candidates twitter;
  Candidates document;
};

// The slot a meta key fills, and whether the first value wins there
// (pictures) rather than the last.
std::string* slotOf(std::string_view key, Collected& c, bool& first) {
  first = false;
  if (key == "og:title") return &c.og.title;
  if (key == "og:description") return &c.og.description;
  if (key == "og:image" || key == "og:image:url" || key == "og:image:secure_url") {
    first = true;
    return &c.og.image;
  }
  if (key == "og:site_name") return &c.og.site;
  if (key == "twitter:title") return &c.twitter.title;
  if (key == "twitter:description") return &c.twitter.description;
  if (key == "twitter:image" || key == "twitter:image:src") {
    first = true;
    return &c.twitter.image;
  }
  if (key == "twitter:site") return &c.twitter.site;
  if (key == "description") return &c.document.description;
  if (key == "application-name") return &c.document.site;
  return nullptr;
}

// An attribute as a key: trimmed and lower-cased, in `lowered` when
// lower-casing changes it.
std::string_view keyOf(std::string_view attribute, std::string& lowered) {
  const std::string_view key = text::trim(attribute);
  const bool lower = std::none_of(key.begin(), key.end(), [](char ch) {
    return (ch >= 'A' && ch <= 'Z') || static_cast<unsigned char>(ch) >= 0x80;
  });
  if (lower) return key;
  lowered = text::to_lower(key);
  return lowered;
}

void takeMeta(const MetaTag& meta, Collected& c) {
  std::string lowered;
  std::string_view key;
  if (meta.property) key = keyOf(*meta.property, lowered);
  if (key.empty() && meta.name) key = keyOf(*meta.name, lowered);
  bool first = false;
  std::string* slot = slotOf(key, c, first);
  if (!slot || !meta.content || (first && !slot->empty())) return;
  const std::string value = html::unescapeString(*meta.content);
  const std::string_view kept = text::trim(value);
  if (!kept.empty()) slot->assign(kept);
}

}  // namespace

ResolvedURL resolveURL(const url::Url& base, std::string_view textIn) {
  auto parsed = url::parse(text::trim(textIn));
  if (parsed.err) return {"", parsed.err};
  if (parsed.url.is_abs()) return {parsed.url.string(), Error()};
  return {base.resolve_reference(parsed.url).string(), Error()};
}

std::string pickFirstNonEmpty(std::initializer_list<std::string_view> candidates) {
  for (std::string_view c : candidates) {
    std::string_view t = text::trim(c);
    if (!t.empty()) return std::string(t);
  }
  return "";
}

std::string boundedPreviewText(std::string_view textIn, std::size_t limit) {
  std::string_view t = text::trim(textIn);
  if (t.size() > limit) t = text::cut_utf8(t, limit);
  return std::string(t);
}

void parseHTMLPreview(std::string_view body, URLPreview& preview, const url::Url& base, const Context& ctx) {
  Collected c;
  std::string documentTitle;
  PageEvents events;
  // The first title whose text, decoded once more and trimmed, is not empty.
  events.title = [&](std::string title) {
    documentTitle = trimmed(html::unescapeString(title));
    return !documentTitle.empty();
  };
  events.meta = [&](const MetaTag& meta) { takeMeta(meta, c); };
  events.stop = [&] { return ctx.done(); };
  if (readPage(body, events).stopped) {
    preview.Error = "html parse failed";
    return;
  }

  preview.Title = boundedPreviewText(pickFirstNonEmpty({c.og.title, c.twitter.title, documentTitle}), kPreviewTitleLimit);
  preview.Description = boundedPreviewText(
      pickFirstNonEmpty({c.og.description, c.twitter.description, c.document.description}), kPreviewDescriptionLimit);
  preview.Image = boundedPreviewText(pickFirstNonEmpty({c.og.image, c.twitter.image}), kPreviewImageLimit);
  preview.SiteName = boundedPreviewText(pickFirstNonEmpty({c.og.site, c.twitter.site, c.document.site, base.hostname()}),
                                        kPreviewSiteNameLimit);
  if (!preview.Image.empty()) {
    auto resolved = resolveURL(base, preview.Image);
    if (!resolved.err) preview.Image = std::move(resolved.url);
  }
}

}  // namespace tv::app
