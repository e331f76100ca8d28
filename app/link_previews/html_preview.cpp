#include "app/link_previews/html_preview.h"

#include <utility>
#include <vector>

#include "app/link_previews/page_reader.h"
#include "internal/html/unescape.h"
#include "internal/text/text.h"

namespace tv::app {
namespace {

// Text as the card shows it: decoded once more (pages that escape twice still read right) and trimmed.
std::string shown(std::string_view once) { return std::string(text::trim(html::unescapeString(once))); }

// The meta contents given to one slot of the card, as written, in page order. The card shows the last
// that holds text (the first, for pictures); only those looked at on the way are decoded.
struct Slot {
  bool firstWins = false;
  std::vector<std::string_view> contents;
  std::string chosen() const {
    std::string text;
    for (std::size_t k = 0, n = contents.size(); k < n && text.empty(); ++k) text = shown(attributeValue(contents[firstWins ? k : n - 1 - k]));
    return text;
  }
};

struct Slots {
  Slot ogTitle, ogDescription, ogImage{true, {}}, ogSite, twTitle, twDescription, twImage{true, {}}, twSite, description, appName;
};

constexpr std::pair<std::string_view, Slot Slots::*> kKnownKeys[] = {  // the meta keys the card reads, and their slots
    {"og:title", &Slots::ogTitle}, {"og:description", &Slots::ogDescription}, {"og:image", &Slots::ogImage},
    {"og:image:url", &Slots::ogImage}, {"og:image:secure_url", &Slots::ogImage}, {"og:site_name", &Slots::ogSite},
    {"twitter:title", &Slots::twTitle}, {"twitter:description", &Slots::twDescription}, {"twitter:image", &Slots::twImage},
    {"twitter:image:src", &Slots::twImage}, {"twitter:site", &Slots::twSite}, {"description", &Slots::description},
    {"application-name", &Slots::appName}};

// A meta element's content joins the slot of its key: its property or else its name, trimmed, lower-cased.
void takeMeta(const MetaTag& meta, Slots& slots) {
  std::string key;
  if (meta.property) key = text::trim(attributeValue(*meta.property));
  if (key.empty() && meta.name) key = text::trim(attributeValue(*meta.name));
  key = text::to_lower(key);
  for (const auto& [known, slot] : kKnownKeys) {
    if (meta.content && known == key) (slots.*slot).contents.push_back(*meta.content);
  }
}

}  // namespace

ResolvedURL resolveURL(const url::Url& base, std::string_view textIn) {
  auto parsed = url::parse(text::trim(textIn));
  if (parsed.err) return {"", parsed.err};
  if (parsed.url.is_abs()) return {parsed.url.string(), Error()};
  return {base.resolve_reference(parsed.url).string(), Error()};
}

std::string_view pickFirstNonEmpty(std::initializer_list<std::string_view> candidates) {
  for (std::string_view c : candidates) {
    if (std::string_view t = text::trim(c); !t.empty()) return t;
  }
  return {};
}

std::string boundedPreviewText(std::string_view textIn, std::size_t limit) {
  std::string_view t = text::trim(textIn);
  return std::string(t.size() > limit ? text::cut_utf8(t, limit) : t);
}

void parseHTMLPreview(std::string_view body, URLPreview& preview, const url::Url& base, const Context& ctx) {
  Slots s;
  std::string title;  // the first document title that shows text
  PageEvents events;
  events.title = [&](std::string text) { return !(title = shown(text)).empty(); };
  events.meta = [&](const MetaTag& meta) { takeMeta(meta, s); };
  events.stop = [&] { return ctx.done(); };
  if (readPage(body, events).stopped) {
    preview.Error = "html parse failed";
    return;
  }
  const auto pick = [](std::initializer_list<std::string_view> texts, std::size_t limit) {
    return boundedPreviewText(pickFirstNonEmpty(texts), limit);
  };
  preview.Title = pick({s.ogTitle.chosen(), s.twTitle.chosen(), title}, kPreviewTitleLimit);
  preview.Description = pick({s.ogDescription.chosen(), s.twDescription.chosen(), s.description.chosen()}, kPreviewDescriptionLimit);
  preview.Image = pick({s.ogImage.chosen(), s.twImage.chosen()}, kPreviewImageLimit);
  preview.SiteName = pick({s.ogSite.chosen(), s.twSite.chosen(), s.appName.chosen(), base.hostname()}, kPreviewSiteNameLimit);
  if (auto resolved = resolveURL(base, preview.Image); !preview.Image.empty() && !resolved.err) preview.Image = std::move(resolved.url);
}

}  // namespace tv::app
