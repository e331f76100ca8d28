#include "app/link_previews/html_preview.h"

#include <algorithm>
#include <vector>

#include "app/link_previews/markup_names.h"
#include "app/link_previews/page_reader.h"
#include "internal/html/unescape.h"
#include "internal/text/text.h"

namespace tv::app {
namespace {

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

// The meta contents given to one slot of the card, in page order, as the
// page's own bytes. Which one the card shows is decided once the page has
// been read: the last that holds text once decoded (the first, for
// pictures), looked for from that end, so a content is decoded only where
// that walk reaches it.
struct Slot {
  std::vector<MetaContent> contents;
  bool firstWins = false;
  std::string text;  // the one chosen, decoded once more and trimmed

  void choose(std::string& buffer) {
    auto holdsText = [&](const MetaContent& content) { return content.holdsText(buffer); };
    const MetaContent* chosen = nullptr;
    if (firstWins) {
      auto it = std::find_if(contents.begin(), contents.end(), holdsText);
      if (it != contents.end()) chosen = &*it;
    } else {
      auto it = std::find_if(contents.rbegin(), contents.rend(), holdsText);
      if (it != contents.rend()) chosen = &*it;
    }
    if (chosen) text = trimmed(html::unescapeString(chosen->read(buffer)));
  }
};

// The slots of one source: title, description, image, site.
struct Candidates {
  Slot title;
  Slot description;
  Slot image;
  Slot site;
};

struct Collected {
  Candidates og;
  Candidates twitter;
  Candidates document;

  void choose() {
    std::string buffer;
    for (Candidates* from : {&og, &twitter, &document}) {
      for (Slot* slot : {&from->title, &from->description, &from->image, &from->site}) slot->choose(buffer);
    }
  }
};

// The slot a meta key fills, and whether the first value wins there
// (pictures) rather than the last.
Slot* slotOf(std::string_view key, Collected& c, bool& first) {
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

// The longest key slotOf() knows.
constexpr std::size_t kLongestKey = std::string_view("twitter:description").size();

// Room for reading one meta element, kept from one element to the next.
struct MetaBuffers {
  char asciiKey[kLongestKey];
  std::string key;
};

// The slot of a meta element's key: its property or else its name,
// trimmed and lower-cased. A key is looked up as written first, since most
// are written in lower case.
Slot* slotOf(const MetaTag& meta, Collected& c, bool& first, MetaBuffers& buffers) {
  std::string_view key;
  if (meta.property) key = text::trim(*meta.property);
  if (key.empty() && meta.name) key = text::trim(*meta.name);
  if (Slot* slot = slotOf(key, c, first)) return slot;
  // ASCII letters lower-cased: no key known holds a byte outside ASCII, so
  // one with such bytes is no key this way.
  if (key.size() <= kLongestKey) {
    for (std::size_t k = 0; k < key.size(); ++k) buffers.asciiKey[k] = markup::lower(key[k]);
    if (Slot* slot = slotOf(std::string_view(buffers.asciiKey, key.size()), c, first)) return slot;
  }
  // Lower-casing keeps an ASCII key's length: a longer one is no key. One
  // outside ASCII is lower-cased as Unicode text.
  if (std::all_of(key.begin(), key.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; })) return nullptr;
  buffers.key = text::to_lower(key);
  return slotOf(buffers.key, c, first);
}

// A meta element's content joins the contents of its key's slot.
void takeMeta(const MetaTag& meta, Collected& c, MetaBuffers& buffers) {
  bool first = false;
  Slot* slot = slotOf(meta, c, first, buffers);
  if (!slot || !meta.content) return;
  slot->firstWins = first;
  slot->contents.push_back(meta.content);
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
    std::string_view t = text::trim(c);
    if (!t.empty()) return t;
  }
  return {};
}

std::string boundedPreviewText(std::string_view textIn, std::size_t limit) {
  std::string_view t = text::trim(textIn);
  if (t.size() > limit) t = text::cut_utf8(t, limit);
  return std::string(t);
}

void parseHTMLPreview(std::string_view body, URLPreview& preview, const url::Url& base, const Context& ctx) {
  Collected c;
  // The first title whose text, decoded once more and trimmed, is not empty.
  // It may be 64 KiB long, of which the card shows a few hundred bytes: it
  // is decoded only as far as those (and the bytes a cut at a whole
  // character looks at past them), and a title gathered in pieces is
  // gathered only so far.
  constexpr std::size_t kTitleWanted = kPreviewTitleLimit + 4;
  std::string documentTitle;
  html::TrimmedDecoding titleSoFar(kTitleWanted);
  PageEvents events;
  events.titleKnown = [&](std::string_view title) { return titleSoFar.add(title, false); };
  events.title = [&](std::string title) {
    documentTitle = html::unescapeTrimmed(title, kTitleWanted);
    titleSoFar = html::TrimmedDecoding(kTitleWanted);
    return !documentTitle.empty();
  };
  MetaBuffers buffers;
  events.meta = [&](const MetaTag& meta) { takeMeta(meta, c, buffers); };
  events.stop = [&] { return ctx.done(); };
  if (readPage(body, events).stopped) {
    preview.Error = "html parse failed";
    return;
  }
  c.choose();

  preview.Title = boundedPreviewText(pickFirstNonEmpty({c.og.title.text, c.twitter.title.text, documentTitle}), kPreviewTitleLimit);
  preview.Description = boundedPreviewText(
      pickFirstNonEmpty({c.og.description.text, c.twitter.description.text, c.document.description.text}), kPreviewDescriptionLimit);
  preview.Image = boundedPreviewText(pickFirstNonEmpty({c.og.image.text, c.twitter.image.text}), kPreviewImageLimit);
  preview.SiteName = boundedPreviewText(pickFirstNonEmpty({c.og.site.text, c.twitter.site.text, c.document.site.text, base.hostname()}),
                                        kPreviewSiteNameLimit);
  if (!preview.Image.empty()) {
    auto resolved = resolveURL(base, preview.Image);
    if (!resolved.err) preview.Image = std::move(resolved.url);
  }
}

}  // namespace tv::app
