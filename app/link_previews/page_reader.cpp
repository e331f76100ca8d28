#include "app/link_previews/page_reader.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <vector>

#include "internal/html/unescape.h"
#include "internal/text/text.h"

namespace tv::app {
namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr std::size_t kStopCheckInterval = 16 * 1024;  // bytes read between two questions to events.stop()

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool endsName(char c) { return isSpace(c) || c == '/' || c == '>'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// Whether `written` is `name` (lower-case) in any case.
bool sameName(std::string_view written, std::string_view name) { return std::ranges::equal(written, name, {}, lower); }

// Line breaks as the input stream gives them (CR LF and CR read as LF), and NUL as U+FFFD.
std::string normalized(std::string_view s) {
  if (s.find('\r') == npos && s.find('\0') == npos) return std::string(s);
  std::string out;
  for (std::size_t i = 0; i < s.size(); i += s.substr(i).starts_with("\r\n") ? 2 : 1) {
    out += s[i] == '\0' ? "\uFFFD" : s[i] == '\r' ? "\n" : s.substr(i, 1);
  }
  return out;
}

// What the reader knows of tags, by their lower-cased names: HTML tags that end SVG or MathML content
// where they appear, void elements, elements whose text runs to their end tag (references decoded in
// RCDATA), the roots of SVG and MathML, and their elements whose content is read as HTML.
constexpr unsigned kEndsForeign = 1, kVoid = 2, kRcdata = 4, kRawText = 8, kScript = 16, kPlaintext = 32, kForeignRoot = 64,
                   kSvgHtml = 128, kMathHtml = 256, kMeta = 512, kTitle = 1024;
unsigned whatOf(std::string_view name) {
  static const auto kKnown = [] {
    std::unordered_map<std::string_view, unsigned> known;
    for (const auto& [what, names] : std::initializer_list<std::pair<unsigned, std::string_view>>{
             {kEndsForeign, "b big blockquote body br center code dd div dl dt em embed h1 h2 h3 h4 h5 h6 head hr i img li listing menu "
                            "meta nobr ol p pre ruby s small span strike strong sub sup table tt u ul var"},
             {kVoid, "area base basefont bgsound br col embed frame hr img input keygen link meta param source track wbr"},
             {kRcdata, "title textarea"}, {kRawText, "script style xmp iframe noembed noframes"}, {kScript, "script"},
             {kPlaintext, "plaintext"}, {kForeignRoot, "svg math"}, {kSvgHtml, "desc title foreignobject"},
             {kMathHtml, "mi mo mn ms mtext"}, {kMeta, "meta"}, {kTitle, "title"}}) {
      for (const std::string_view n : text::fields(names)) known[n] |= what;
    }
    return known;
  }();
  const auto it = kKnown.find(name);
  return it == kKnown.end() ? 0 : it->second;
}

enum class Ns { html, svg, math };
// The lower-cased names of open elements and how many of each are open; an open element by its name, and
// `html` where its content is read as HTML (kSvgHtml, kMathHtml).
using OpenNames = std::map<std::string, std::size_t, std::less<>>;
struct OpenElement { OpenNames::iterator name; Ns ns; bool html; };
// A tag by its lower-cased name, read up to its '>' (`end` is past it; npos where the page ends first).
struct Tag { std::string name; unsigned what = 0; std::size_t end = npos; bool selfClosing = false; MetaTag meta; };

class Reader {
 public:
  Reader(std::string_view page, const PageEvents& events) : s_(page), ev_(events) {}

  PageReading run() {
    for (std::size_t nextCheck = 0; i_ < s_.size();) {
      if (i_ >= nextCheck && ev_.stop && ev_.stop()) return {true, steps_};
      nextCheck = i_ >= nextCheck ? i_ + kStopCheckInterval : nextCheck;
      const std::size_t from = i_;
      i_ = std::min(s_.find('<', i_), s_.size());
      text(s_.substr(from, i_ - from), true);
      if (i_ < s_.size()) markup(s_.substr(i_));
      steps_ += i_ - from;
    }
    if (collecting_) finishTitle();
    return {false, steps_};
  }
 private:
  // What starts with the '<' at i_: markup, or a '<' that is text.
  void markup(std::string_view rest) {
    const char next = rest.size() > 1 ? rest[1] : ' ', third = rest.size() > 2 ? rest[2] : ' ';
    if (isAlpha(next)) {
      startTag();
    } else if (next == '/' && isAlpha(third)) {
      endTag();
    } else if (next == '/' && third == '>') {
      i_ += 3;  // nothing at all
    } else if (rest.starts_with("<![CDATA[") && !open_.empty() && open_.back().ns != Ns::html) {
      const std::size_t end = std::min(rest.find("]]>"), rest.size());
      text(rest.substr(9, end - 9), false);  // text, joined to the text around it
      i_ += std::min(end + 3, rest.size());
    } else if (rest.starts_with("<!--")) {
      nodeEnds();
      i_ += commentLength(rest);
    } else if (next == '!' || next == '?' || (next == '/' && rest.size() > 2)) {
      nodeEnds();  // a declaration or a bogus comment, up to '>'
      i_ += std::min(rest.find('>', 2), rest.size() - 1) + 1;
    } else {
      text("<", true);
      ++i_;
    }
  }

  // A comment ends at "-->" or "--!>" (at once with "<!-->" and "<!--->"), or with the page.
  static std::size_t commentLength(std::string_view comment) {
    if (comment.starts_with("<!-->") || comment.starts_with("<!--->")) return comment.find('>') + 1;
    for (std::size_t gt = comment.find('>', 4); gt != npos; gt = comment.find('>', gt + 1)) {
      if ((gt >= 6 && comment.substr(gt - 2, 2) == "--") || (gt >= 7 && comment.substr(gt - 3, 3) == "--!")) return gt + 1;
    }
    return comment.size();
  }
  // The tag whose name starts at `i`, up to its '>' (`what` it is known for where `start`). An attribute is a
  // name (which may start with '='), then, where '=' follows (white space around it allowed), a value: quoted,
  // or up to white space or '>'.
  Tag readTag(std::size_t i, bool start = false) const {
    Tag t;
    const std::size_t n = s_.size();
    while (i < n && !endsName(s_[i])) t.name += lower(s_[i++]);
    t.what = start ? whatOf(t.name) : 0;
    const auto skipSpace = [&] { i = std::min(s_.find_first_not_of(" \t\n\r\f", i), n); };
    for (skipSpace(); i < n && s_[i] != '>'; skipSpace()) {
      if (s_[i] == '/') {
        t.selfClosing = ++i < n && s_[i] == '>';
        continue;
      }
      const std::size_t nameFrom = i++;
      while (i < n && !endsName(s_[i]) && s_[i] != '=') ++i;
      const std::string_view name = s_.substr(nameFrom, i - nameFrom);
      std::string_view value;
      skipSpace();
      if (i < n && s_[i] == '=') {
        ++i;
        skipSpace();
        const bool quoted = i < n && (s_[i] == '"' || s_[i] == '\'');
        const std::size_t valueFrom = i + quoted;
        if (quoted) i = s_.find(s_[i], valueFrom);
        while (!quoted && i < n && !isSpace(s_[i]) && s_[i] != '>') ++i;
        if (i >= n) return t;
        value = s_.substr(valueFrom, i - valueFrom);
        i += quoted;
      }
      // A meta element keeps the first of each attribute a card reads.
      auto* kept = !(t.what & kMeta)            ? nullptr
                   : sameName(name, "property") ? &t.meta.property
                   : sameName(name, "name")     ? &t.meta.name
                   : sameName(name, "content")  ? &t.meta.content
                                                : nullptr;
      if (kept && !*kept) *kept = value;
    }
    if (i < n) t.end = i + 1;
    return t;
  }

  void startTag() {
    const Tag t = readTag(i_ + 1, true);
    i_ = std::min(t.end, s_.size());  // a tag cut by the page's end is dropped
    if (t.end == npos) return;
    nodeEnds();
    if ((t.what & kMeta) && ev_.meta) ev_.meta(t.meta);
    if (foreignHere() && !(t.what & kEndsForeign)) {
      const Ns ns = open_.back().ns;
      // A title's text is the text of everything inside it.
      if (!t.selfClosing && push(t.name, ns, t.what & (ns == Ns::svg ? kSvgHtml : kMathHtml)) && (t.what & kTitle)) collect(open_.size());
      return;
    }
    while (foreignHere()) pop();
    if (t.what & kForeignRoot) {
      if (!t.selfClosing) push(t.name, t.name == "svg" ? Ns::svg : Ns::math, false);
    } else if (t.what & (kRcdata | kRawText)) {
      const std::size_t end = t.what & kScript ? scriptEnd() : rawTextEnd(t.name);
      // An HTML title's text is a title of its own, unless it is inside one being collected.
      const bool title = (t.what & kTitle) && collect(0);
      text(s_.substr(i_, end - i_), t.what & kRcdata);
      title ? finishTitle() : nodeEnds();
      i_ = end < s_.size() ? std::min(readTag(end + 2).end, s_.size()) : end;
    } else if (t.what & kPlaintext) {
      text(s_.substr(i_), false);
      i_ = s_.size();
    } else if (!open_.empty() && !(t.what & kVoid)) {
      push(t.name, Ns::html, false);  // so that its end tag finds its place
    }
  }

  void endTag() {
    const Tag t = readTag(i_ + 2);
    i_ = std::min(t.end, s_.size());
    nodeEnds();
    if (t.end == npos || open_.empty()) return;
    if (foreignHere() && (t.name == "p" || t.name == "br")) {
      while (foreignHere()) pop();
      return;
    }
    // Closes the open element of its name nearest the top and every one above it; nothing where none is.
    steps_ += t.name.size();
    const auto named = openNames_.find(t.name);
    if (named == openNames_.end() || named->second == 0) return;
    while (open_.back().name != named) pop();
    pop();
  }

  // True where a start tag makes an SVG or MathML element.
  bool foreignHere() const { return !open_.empty() && open_.back().ns != Ns::html && !open_.back().html; }
  bool push(const std::string& name, Ns ns, bool html) {
    if (open_.size() >= kForeignDepthLimit) return false;
    steps_ += 1 + name.size();
    // Names no longer open are forgotten now and then rather than at each end: most are opened again soon.
    if (openNames_.size() > 2 * kForeignDepthLimit) std::erase_if(openNames_, [](const auto& named) { return named.second == 0; });
    open_.push_back(OpenElement{openNames_.try_emplace(name, 0).first, ns, html});
    ++open_.back().name->second;
    return true;
  }
  void pop() {
    if (collecting_ && open_.size() == titleDepth_) finishTitle();
    steps_ += 1 + open_.back().name->first.size();
    --open_.back().name->second;
    open_.pop_back();
  }
  // Whether `name` (lower-case) in any case, then white space, '/' or '>', is written at `at`.
  bool nameAt(std::size_t at, std::string_view name) const {
    return at + name.size() < s_.size() && sameName(s_.substr(at, name.size()), name) && endsName(s_[at + name.size()]);
  }
  bool endTagAt(std::size_t at, std::string_view name) const { return s_.substr(at, 2) == "</" && nameAt(at + 2, name); }

  // Where the raw text from i_ ends: at the end tag of `name`, or with the page.
  std::size_t rawTextEnd(std::string_view name) {
    std::size_t at = s_.find("</", i_);
    for (; at != npos && !endTagAt(at, name); at = s_.find("</", at + 2)) steps_ += name.size();
    return std::min(at, s_.size());
  }
  // Where a script's text from i_ ends: at its end tag, except that after "<!--" a nested "<script" hides
  // end tags up to the next "</script" or "-->".
  std::size_t scriptEnd() {
    bool escaped = false, nested = false;
    for (std::size_t i = i_; i < s_.size(); ++i) {
      if (s_[i] == '>' && escaped && s_.substr(i - 2, 2) == "--") escaped = nested = false;
      if (s_[i] != '<') continue;
      steps_ += 8;
      const bool ends = endTagAt(i, "script");
      if (ends && !nested) return i;
      if (!escaped && s_.substr(i).starts_with("<!--")) {
        escaped = true;
        i += 3;
      } else if (escaped && (nested ? ends : nameAt(i + 1, "script"))) {
        nested = !nested;
        i += nested ? 6 : 7;
      }
    }
    return s_.size();
  }

  // Collects the text of a title whose element is `depth` deep, unless a title was taken or is collected.
  bool collect(std::size_t depth) {
    if (collecting_ || titleTaken_) return false;
    titleDepth_ = depth;
    return collecting_ = true;
  }
  // The title being collected is whole.
  void finishTitle() {
    nodeEnds();
    collecting_ = false;
    text::make_valid_utf8(collected_);
    if (!titleTaken_ && ev_.title) titleTaken_ = ev_.title(std::move(collected_));
    collected_.clear();
  }
  // Text of the page, kept only inside a title being collected, a text node at a time.
  void text(std::string_view piece, bool references) {
    if (!collecting_ || piece.empty() || collected_.size() + node_.size() >= kPageTextLimit) return;
    piece = piece.substr(0, kPageTextLimit);
    steps_ += piece.size();
    node_ += references ? html::unescapeString(normalized(piece)) : normalized(piece);
  }
  // The end of a text node: it joins the title's text trimmed, after a blank.
  void nodeEnds() {
    if (node_.empty()) return;
    const std::string_view node = text::trim(node_);
    if (!node.empty()) collected_.append(collected_.empty() ? "" : " ").append(node);
    steps_ += node_.size();
    node_.clear();
  }

  const std::string_view s_;
  const PageEvents& ev_;
  std::size_t i_ = 0;
  std::size_t steps_ = 0;
  bool titleTaken_ = false;
  // Open SVG and MathML elements and the HTML elements inside them, and their names: an end tag of a name
  // not open costs one lookup however deep they are.
  std::vector<OpenElement> open_;
  OpenNames openNames_;
  // A title being collected: the depth of its element, its text so far and the text node being read.
  bool collecting_ = false;
  std::size_t titleDepth_ = 0;
  std::string collected_, node_;
};

}  // namespace

PageReading readPage(std::string_view page, const PageEvents& events) { return Reader(page, events).run(); }

std::string attributeValue(std::string_view written) {
  std::string value = html::unescapeAttribute(normalized(written.substr(0, kPageTextLimit)));
  text::make_valid_utf8(value);
  return value;
}

}  // namespace tv::app
