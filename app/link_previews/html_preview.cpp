#include "app/link_previews/html_preview.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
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

// The meta keys the card reads, the slot each fills, and whether the first
// value wins there (pictures) rather than the last.
struct KnownKey {
  std::string_view name;
  Candidates Collected::*from;
  Slot Candidates::*slot;
  bool first;
};
constexpr KnownKey kKnownKeys[] = {
    {"og:title", &Collected::og, &Candidates::title, false},
    {"og:description", &Collected::og, &Candidates::description, false},
    {"og:image", &Collected::og, &Candidates::image, true},
    {"og:image:url", &Collected::og, &Candidates::image, true},
    {"og:image:secure_url", &Collected::og, &Candidates::image, true},
    {"og:site_name", &Collected::og, &Candidates::site, false},
    {"twitter:title", &Collected::twitter, &Candidates::title, false},
    {"twitter:description", &Collected::twitter, &Candidates::description, false},
    {"twitter:image", &Collected::twitter, &Candidates::image, true},
    {"twitter:image:src", &Collected::twitter, &Candidates::image, true},
    {"twitter:site", &Collected::twitter, &Candidates::site, false},
    {"description", &Collected::document, &Candidates::description, false},
    {"application-name", &Collected::document, &Candidates::site, false},
};

// A key of up to 24 bytes as three words, the first byte lowest, bytes
// past its end zero.
using KeyWords = std::array<std::uint64_t, 3>;
constexpr std::size_t kKeyWordsBytes = 24;

constexpr KeyWords wordsOf(std::string_view key) {
  KeyWords w{};
  for (std::size_t k = 0; k < key.size(); ++k) w[k / 8] |= std::uint64_t{static_cast<unsigned char>(key[k])} << (8 * (k % 8));
  return w;
}
constexpr auto kKnownWords = [] {
  std::array<KeyWords, std::size(kKnownKeys)> words{};
  for (std::size_t k = 0; k < words.size(); ++k) {
    if (kKnownKeys[k].name.size() > kKeyWordsBytes) throw "a known key longer than its words";
    words[k] = wordsOf(kKnownKeys[k].name);
  }
  return words;
}();

// The slot of a meta key written with its ASCII letters in any case. The
// key is lower-cased as words loaded from its own bytes and compared so:
// lower-cased into a buffer and compared there, it was read back before
// its bytes had all been written, and every meta element waited for them.
Slot* slotOf(std::string_view key, Collected& c, bool& first) {
  if (key.empty() || key.size() > kKeyWordsBytes) return nullptr;
  KeyWords words{};
  for (std::size_t from = 0; from < key.size(); from += 8) {
    const std::size_t n = std::min<std::size_t>(8, key.size() - from);
    words[from / 8] = markup::words::lowered(text::bytes_as_word(key.data() + from, n));
  }
  for (std::size_t k = 0; k < std::size(kKnownKeys); ++k) {
    if (kKnownKeys[k].name.size() == key.size() && kKnownWords[k] == words) {
      first = kKnownKeys[k].first;
      return &(c.*kKnownKeys[k].from.*kKnownKeys[k].slot);
    }
  }
  return nullptr;
}

// The slot of a meta element's key: its property or else its name,
// trimmed and lower-cased (`lowered` holds a key outside ASCII lower-cased).
Slot* slotOf(const MetaTag& meta, Collected& c, bool& first, std::string& lowered) {
  std::string_view key;
  if (meta.property) key = text::trim(*meta.property);
  if (key.empty() && meta.name) key = text::trim(*meta.name);
  if (Slot* slot = slotOf(key, c, first)) return slot;
  // Lower-casing keeps an ASCII key's length, and one of ASCII letters in
  // any case was looked for above. One outside ASCII is lower-cased as
  // Unicode text.
  if (std::all_of(key.begin(), key.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; })) return nullptr;
  lowered = text::to_lower(key);
  return slotOf(lowered, c, first);
}

// A meta element's content joins the contents of its key's slot.
void takeMeta(const MetaTag& meta, Collected& c, std::string& lowered) {
  bool first = false;
  Slot* slot = slotOf(meta, c, first, lowered);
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
  std::string loweredKey;
  events.meta = [&](const MetaTag& meta) { takeMeta(meta, c, loweredKey); };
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
