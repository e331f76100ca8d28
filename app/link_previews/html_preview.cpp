#include "app/link_previews/html_preview.h"

#include <gumbo.h>

#include <vector>

#include "app/link_previews/nesting_guard.h"
#include "internal/html/unescape.h"
#include "internal/text/text.h"

namespace tv::app {
namespace {

bool isTextNode(const GumboNode* n) {
  return n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA;
}

bool isElement(const GumboNode* n) { return n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE; }

// The children of a node in document order (none for text and comments).
const GumboVector* childrenOf(const GumboNode* n) {
  if (n->type == GUMBO_NODE_DOCUMENT) return &n->v.document.children;
  if (isElement(n)) return &n->v.element.children;
  return nullptr;
}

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

void takeMeta(const GumboNode* node, Collected& c) {
  auto attrs = htmlNodeAttrs(node);
  std::string key;
  if (auto it = attrs.find("property"); it != attrs.end()) key = text::to_lower(text::trim(it->second));
  if (key.empty()) {
    if (auto it = attrs.find("name"); it != attrs.end()) key = text::to_lower(text::trim(it->second));
  }
  if (key.empty()) return;
  auto content = attrs.find("content");
  if (content == attrs.end()) return;
  std::string value = trimmed(html::unescapeString(content->second));
  if (value.empty()) return;
  // Pictures: the first one wins; everything else: the last one.
  auto first = [&](std::string& slot) {
    if (slot.empty()) slot = std::move(value);
  };
  if (key == "og:title") {
    c.og.title = std::move(value);
  } else if (key == "og:description") {
    c.og.description = std::move(value);
  } else if (key == "og:image" || key == "og:image:url" || key == "og:image:secure_url") {
    first(c.og.image);
  } else if (key == "og:site_name") {
    c.og.site = std::move(value);
  } else if (key == "twitter:title") {
    c.twitter.title = std::move(value);
  } else if (key == "twitter:description") {
    c.twitter.description = std::move(value);
  } else if (key == "twitter:image" || key == "twitter:image:src") {
    first(c.twitter.image);
  } else if (key == "twitter:site") {
    c.twitter.site = std::move(value);
  } else if (key == "description") {
    c.document.description = std::move(value);
  } else if (key == "application-name") {
    c.document.site = std::move(value);
  }
}

}  // namespace

std::map<std::string, std::string> htmlNodeAttrs(const GumboNode* node) {
  std::map<std::string, std::string> attrs;
  if (!node || !isElement(node)) return attrs;
  const GumboVector& list = node->v.element.attributes;
  for (unsigned i = 0; i < list.length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(list.data[i]);
    attrs[text::to_lower(text::trim(a->name))] = trimmed(a->value);
  }
  return attrs;
}

std::string htmlNodeText(const GumboNode* node) {
  if (!node) return "";
  if (isTextNode(node)) return node->v.text.text;
  // Depth first without recursion: a page may nest elements very deeply.
  struct Frame {
    const GumboNode* node;
    unsigned next = 0;
    std::string text;
  };
  auto add = [](Frame& f, std::string_view piece) {
    piece = text::trim(piece);
    if (piece.empty()) return;
    if (!f.text.empty()) f.text += ' ';
    f.text.append(piece);
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{node, 0, {}});
  for (;;) {
    Frame& f = stack.back();
    const GumboVector* children = childrenOf(f.node);
    if (children && f.next < children->length) {
      const auto* child = static_cast<const GumboNode*>(children->data[f.next++]);
      if (isTextNode(child)) {
        add(f, child->v.text.text);
      } else {
        stack.push_back(Frame{child, 0, {}});
      }
      continue;
    }
    std::string done = std::move(f.text);
    stack.pop_back();
    if (stack.empty()) return done;
    add(stack.back(), done);
  }
}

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

void parseHTMLPreview(std::string_view body, URLPreview& preview, const url::Url& base) {
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;  // the parse errors are never read
  const std::optional<std::string> flattened = flattenDeepNesting(body);
  if (flattened) body = *flattened;
  GumboOutput* output = gumbo_parse_with_options(&options, body.data(), body.size());
  if (!output || !output->document) {
    if (output) gumbo_destroy_output(&options, output);
    preview.Error = "html parse failed";
    return;
  }

  Collected c;
  std::string documentTitle;
  // Depth first, a node before its children, children in document order.
  std::vector<const GumboNode*> stack{output->document};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (isElement(n)) {
      const GumboTag tag = n->v.element.tag;
      if (tag == GUMBO_TAG_TITLE) {
        if (documentTitle.empty()) documentTitle = trimmed(html::unescapeString(htmlNodeText(n)));
      } else if (tag == GUMBO_TAG_META) {
        takeMeta(n, c);
      }
    }
    if (const GumboVector* children = childrenOf(n)) {
      for (unsigned i = children->length; i > 0; --i) stack.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
    }
  }
  gumbo_destroy_output(&options, output);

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
