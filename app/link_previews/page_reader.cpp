#include "app/link_previews/page_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "app/link_previews/attribute_values.h"
#include "app/link_previews/markup_names.h"
#include "app/link_previews/open_elements.h"
#include "app/link_previews/page_scan.h"
#include "app/link_previews/raw_text.h"
#include "app/link_previews/tag_attributes.h"
#include "internal/html/unescape.h"
#include "internal/text/text.h"

namespace tv::app {
namespace {

using namespace markup;

constexpr std::size_t npos = std::string_view::npos;
// How much of the page is read between two questions to events.stop().
constexpr std::size_t kStopCheckInterval = 16 * 1024;

class Reader {
 public:
  Reader(std::string_view page, const PageEvents& events) : s_(page), n_(page.size()), ev_(events) {}

  PageReading run() {
    std::size_t i = 0;
    std::size_t nextCheck = 0;
    while (i < n_) {
      if (i >= nextCheck) {
        if (ev_.stop && ev_.stop()) return {true, steps_};
        nextCheck = i + kStopCheckInterval;
      }
      if (s_[i] != '<') {
        const std::size_t lt = find('<', i);
        if (lt == npos) {
          text(s_.substr(i), true);
          break;
        }
        text(s_.substr(i, lt - i), true);
        i = lt;
      }
      i = markup(i);
    }
    if (collecting_) finishTitle();
    return {false, steps_};
  }

 private:
  // The index after the markup (or text) that starts with '<' at `i`.
  std::size_t markup(std::size_t i) {
    if (i + 1 >= n_) {
      text("<", true);
      return n_;
    }
    const char next = s_[i + 1];
    if (next == '!') return declaration(i);
    if (next == '?') {
      boundary();
      return pastGreaterThan(i + 2);
    }
    if (next == '/') {
      if (i + 2 >= n_) {
        text("</", true);
        return n_;
      }
      if (s_[i + 2] == '>') return i + 3;
      if (!isAlpha(s_[i + 2])) {
        boundary();
        return pastGreaterThan(i + 2);
      }
      return endTag(i + 2);
    }
    if (!isAlpha(next)) {
      text("<", true);
      return i + 1;
    }
    return startTag(i + 1);
  }

  // "<!": a comment, a CDATA section in SVG or MathML, or a declaration
  // that ends at the next '>'.
  std::size_t declaration(std::size_t i) {
    const char third = i + 2 < n_ ? s_[i + 2] : '\0';
    // CDATA is text, and joins the text around it.
    if (third == '[' && !open_.empty() && open_.back().ns != Ns::html && at(i, "<![CDATA[")) {
      const std::size_t end = find("]]>", i + 9);
      text(s_.substr(i + 9, (end == npos ? n_ : end) - (i + 9)), false);
      return end == npos ? n_ : end + 3;
    }
    boundary();
    if (third == '-' && at(i + 3, "-")) return pastComment(i + 4);
    return pastGreaterThan(i + 2);
  }

  // A comment's text starts at `j`: it ends at "-->" or "--!>", or at once
  // with "<!-->" and "<!--->", or with the page.
  std::size_t pastComment(std::size_t j) {
    if (j < n_ && s_[j] == '>') return j + 1;
    if (j + 1 < n_ && s_[j] == '-' && s_[j + 1] == '>') return j + 2;
    for (std::size_t from = j;;) {
      const std::size_t gt = find('>', from);
      if (gt == npos) return n_;
      if (gt >= j + 2 && at(gt - 2, "--")) return gt + 1;
      if (gt >= j + 3 && at(gt - 3, "--!")) return gt + 1;
      from = gt + 1;
    }
  }

  std::size_t pastGreaterThan(std::size_t j) {
    const std::size_t gt = find('>', j);
    return gt == npos ? n_ : gt + 1;
  }

  // The end of the tag name that starts at `i`.
  std::size_t nameEnd(std::size_t i) {
    const std::size_t from = i;
    while (i < n_ && !ends(s_[i], kEndsTagName)) ++i;
    steps_ += i - from;
    return i;
  }

  // The name of a tag where SVG or MathML is open: where it ends, and its
  // key there (wordKey()) where it has up to seven bytes, 0 where it is
  // longer.
  struct ForeignName {
    std::size_t to;
    std::uint64_t key;
  };

  // The name that starts with the letter at `i` where SVG or MathML is
  // open, its key gathered as it is read: names there are short, many of
  // one letter or two, which cost less to lower-case a byte at a time than
  // as a word read again. Given back by value: a key written through a
  // reference went through the stack, and each tag waited to read it back.
  ForeignName foreignName(std::size_t i) {
    std::uint64_t bytes = static_cast<unsigned char>(lower(s_[i]));
    std::size_t size = 1;
    for (; i + size < n_ && !ends(s_[i + size], kEndsTagName); ++size) {
      if (size < 7) bytes |= std::uint64_t{static_cast<unsigned char>(lower(s_[i + size]))} << (8 * size);
    }
    steps_ += size;
    return {i + size, size <= 7 ? bytes | std::uint64_t{size} << 56 : 0};
  }

  // The index after the '>' of the tag whose name ends at `i`, or npos when
  // the page ends inside it (such a tag is dropped, as a parser drops it).
  // Keeps the attributes the card reads where `meta`.
  std::size_t tagEnd(std::size_t i, bool meta, bool& selfClosing) {
    if (i < n_ && s_[i] == '>') return i + 1;  // the usual tag: no attributes
    const std::size_t end = readAttributes(s_, i, meta ? &meta_ : nullptr, selfClosing);
    steps_ += (end == npos ? n_ : end) - i;
    return end;
  }

  // The same for a tag whose attributes are not kept: without a quote
  // before it, the first '>' ends the tag, as only a quoted value can hold
  // one. That is looked for in the next eight bytes first.
  std::size_t skipTag(std::size_t i) {
    if (i < n_ && s_[i] == '>') return i + 1;
    if (i + 8 <= n_) {
      const std::uint64_t word = words::at(s_.data() + i);
      if (const std::uint64_t gt = words::equal(word, '>')) {
        const std::uint64_t quotes = words::equal(word, '"') | words::equal(word, '\'');
        // The lowest flag of each is exact: a quote flagged below the first
        // '>' is one.
        if ((quotes & ((gt & (0 - gt)) - 1)) == 0) {
          const std::size_t end = i + words::first(gt) + 1;
          steps_ += end - i;
          return end;
        }
      }
    }
    bool selfClosing = false;
    return tagEnd(i, false, selfClosing);
  }

  // A start tag whose name starts at `from`: the index after it. Most tags
  // ask for nothing but their end; the rest are read out of the way.
  std::size_t startTag(std::size_t from) {
    if (!open_.empty()) return startInForeign(from);
    const std::size_t to = nameEnd(from);
    const Kind kind = kindOf(std::string_view(s_.data() + from, to - from));
    if (kind > Kind::p) {
      if (kind == Kind::svg || kind == Kind::math) {
        if (to < n_ && s_[to] == '>') {
          boundary();
          pushShort(kind == Kind::svg ? packed("svg") : packed("math"), to - from, kind == Kind::svg ? Ns::svg : Ns::math);
          return to + 1;
        }
        return openForeign(to, kind);
      }
      return actOnStart(from, to, kind);
    }
    const std::size_t end = skipTag(to);
    if (end == npos) return n_;
    boundary();
    return end;
  }

  std::size_t endTag(std::size_t from) {
    if (open_.empty()) {
      const std::size_t end = skipTag(nameEnd(from));
      if (end == npos) return n_;
      boundary();
      return end;
    }
    const auto [to, key] = foreignName(from);
    const std::size_t end = skipTag(to);
    if (end == npos) return n_;
    boundary();
    // An end tag of a short name closes the element on top, or nothing where
    // no element of its name is open; the rest (those of "p" and "br", which
    // end SVG; long names; an element further down) go out of line.
    const std::size_t size = to - from;
    const bool usual = key != 0 && key != packed("p") && key != packed("br");
    if (usual && key == open_.back().key) {
      steps_ += size;
      pop();
    } else if (usual && !open_.holds(key)) {
      steps_ += size;  // of no open element: nothing to close
    } else {
      foreignEnd(from, to, key);
    }
    return end;
  }

  // SVG or MathML opened where neither is: its name is known.
  [[gnu::noinline]] std::size_t openForeign(std::size_t to, Kind kind) {
    bool selfClosing = false;
    const std::size_t end = tagEnd(to, false, selfClosing);
    if (end == npos) return n_;
    boundary();
    if (!selfClosing) {
      const std::size_t size = kind == Kind::svg ? 3 : 4;
      steps_ += 1 + size;
      open_.push(OpenElement{kind == Kind::svg ? packed("svg") : packed("math"), size, kind == Kind::svg ? Ns::svg : Ns::math, false});
    }
    return end;
  }

  // A start tag where SVG or MathML is open: an element of theirs, an HTML
  // element that ends them, or one inside them. The usual one (a short
  // name, no attributes, no meaning of its own there) is pushed here; pages
  // of nothing else are read at the pace of pages of plain tags only so.
  // Inside their elements no kind but those that end them means anything,
  // so the kind is asked only where HTML is read.
  std::size_t startInForeign(std::size_t from) {
    const auto [to, key] = foreignName(from);
    const std::size_t size = to - from;
    if (key != 0 && to < n_ && s_[to] == '>') {
      const OpenElement& top = open_.back();
      if (top.ns != Ns::html && !top.integration) {
        if (!kSpecialInForeignSet.containsKey(key)) {
          boundary();
          pushShort(key, size, top.ns);
          return to + 1;
        }
        if (kBreakoutSet.containsKey(key) && key != packed("meta")) {
          boundary();
          closeForeign();
          if (!open_.empty() && !kVoidSet.containsKey(key)) pushShort(key, size, Ns::html);
          return to + 1;
        }
      } else if (kindOf(std::string_view(s_.data() + from, size)) <= Kind::p) {
        boundary();
        if (!kVoidSet.containsKey(key)) pushShort(key, size, Ns::html);
        return to + 1;
      }
    }
    const Kind kind = kindOf(std::string_view(s_.data() + from, size));
    if (kind > Kind::p) return actOnStart(from, to, kind);
    return startInForeignSlowly(from, to, kind);
  }

  void pushShort(std::uint64_t key, std::size_t size, Ns ns) {
    if (open_.size() >= kForeignDepthLimit) return;
    steps_ += 1 + size;
    open_.push(OpenElement{key, size, ns, false});
  }

  [[gnu::noinline]] std::size_t startInForeignSlowly(std::size_t from, std::size_t to, Kind kind) {
    bool selfClosing = false;
    const std::size_t end = tagEnd(to, false, selfClosing);
    if (end == npos) return n_;
    boundary();
    const bool foreign = foreignHere();
    // Past the depth kept, an HTML element inside them changes nothing.
    if (!foreign && open_.size() >= kForeignDepthLimit) return end;
    Tag t = tagOf(s_, from, to, kind);
    t.selfClosing = selfClosing;
    if (!foreignStart(t, foreign) && !open_.empty()) htmlInForeign(t);
    return end;
  }

  [[gnu::noinline]] std::size_t actOnStart(std::size_t from, std::size_t to, Kind kind) {
    Tag t = tagOf(s_, from, to, kind);
    const bool meta = kind == Kind::meta;
    if (meta) meta_ = MetaSpans{};
    const std::size_t end = tagEnd(to, meta, t.selfClosing);
    if (end == npos) return n_;
    return act(t, end);
  }

  // The value of an attribute as a parser gives it: the page's own bytes
  // where reading changes none of them, otherwise the value in `buffer`.
  std::optional<std::string_view> attribute(const Span& v, std::string& buffer) {
    if (!v.present) return std::nullopt;
    const std::string_view raw = capped(s_.substr(v.from, v.to - v.from));
    steps_ += raw.size();
    // Only references, line breaks, NUL and bytes outside ASCII (where they
    // are not UTF-8) can change; each step runs only where its bytes are.
    const unsigned changes = changesIn(raw);
    if (changes == 0) return raw;
    return rewritten(raw, changes, buffer);
  }

  // A meta element's content, to be read where it is wanted. Its bytes
  // count as decoded whether or not they are.
  MetaContent content(const Span& v) {
    if (!v.present) return {};
    const std::string_view raw = capped(s_.substr(v.from, v.to - v.from));
    steps_ += raw.size();
    return MetaContent(raw);
  }

  // A start tag the reader acts on, whose '>' ends before `i`.
  std::size_t act(const Tag& t, std::size_t i) {
    boundary();
    if (t.kind == Kind::meta && ev_.meta) {
      ev_.meta(MetaTag{attribute(meta_.property, metaProperty_), attribute(meta_.nameAttr, metaName_), content(meta_.content)});
    }
    if (!open_.empty() && foreignStart(t, foreignHere())) return i;
    switch (t.kind) {
      case Kind::svg:
      case Kind::math:
        if (!t.selfClosing) push(t, t.kind == Kind::svg ? Ns::svg : Ns::math, false);
        return i;
      case Kind::title:
      case Kind::textarea: {
        const std::size_t end = endTagAt(i, t.name());
        const std::string_view inside = s_.substr(i, end - i);
        if (t.kind == Kind::title && !collecting_) {
          if (!titleTaken_ && ev_.title) {
            std::string title;
            readTitle(capped(inside), title);
            text::make_valid_utf8(title);
            titleTaken_ = ev_.title(std::move(title));
          }
        } else {
          text(inside, true);
          boundary();
        }
        return pastEndTag(end);
      }
      case Kind::rawText:
      case Kind::script: {
        const std::size_t end = t.kind == Kind::script ? scriptEnd(s_, i, steps_) : endTagAt(i, t.name());
        text(s_.substr(i, end - i), false);
        boundary();
        return pastEndTag(end);
      }
      case Kind::plaintext:
        text(s_.substr(i), false);
        return n_;
      default:
        break;
    }
    if (!open_.empty()) htmlInForeign(t);
    return i;
  }

  // SVG, MathML and the HTML inside them are read out of the way of the
  // loop that reads the rest of a page, which they would slow.

  // A start tag where SVG or MathML is open, `foreign` where their elements
  // are made here: whether it was taken as an element of theirs (an HTML
  // element that ends them closes them first).
  bool foreignStart(const Tag& t, bool foreign) {
    if (!foreign) return false;
    if (in(kBreakoutSet, t)) {
      closeForeign();
      return false;
    }
    if (!t.selfClosing) pushForeign(t);
    return true;
  }

  // An element of the SVG or MathML open here.
  void pushForeign(const Tag& t) {
    if (open_.size() >= kForeignDepthLimit) return;
    const Ns ns = open_.back().ns;
    if (push(t, ns, integrationPoint(ns, t.key, t.name())) && t.kind == Kind::title) beginTitle();
  }

  // HTML inside SVG or MathML: tracked so that its end tags find their place.
  void htmlInForeign(const Tag& t) {
    if (open_.size() < kForeignDepthLimit && !in(kVoidSet, t)) push(t, Ns::html, false);
  }

  template <std::size_t N>
  static bool in(const NameSet<N>& set, const Tag& t) {
    return t.key != 0 ? set.containsKey(t.key) : set.contains(t.name());
  }

  // An end tag where SVG or MathML is open; `key` that of its name where
  // it is short (0 where not).
  [[gnu::noinline]] void foreignEnd(std::size_t from, std::size_t to, std::uint64_t key) {
    const bool breaksOut = key == packed("p") || key == packed("br");
    if (breaksOut && foreignHere()) {
      closeForeign();
      return;
    }
    steps_ += to - from;
    if (key == 0) {
      const Tag t = tagOf(s_, from, to, Kind::other);
      key = keyOf(t, false);
    }
    if (key != 0) closeThrough(key);
  }

  // Closes the open element named by `key` nearest the top, and every one
  // above it; nothing where none is open.
  void closeThrough(std::uint64_t key) {
    if (open_.back().key != key && !open_.holds(key)) return;
    for (;;) {
      const bool found = open_.back().key == key;
      pop();
      if (found) return;
    }
  }

  // True where a start tag makes an SVG or MathML element.
  bool foreignHere() const { return !open_.empty() && open_.back().ns != Ns::html && !open_.back().integration; }

  // Kept inline where an HTML tag ends SVG: as a call, its entry and exit
  // cost more than the one pop most such tags make.
  [[gnu::always_inline]] void closeForeign() {
    while (foreignHere()) pop();
  }

  // A tag's lower-cased name as one number: a name of up to seven bytes is
  // its bytes and its length; a longer one is numbered when it is first
  // pushed (with the top bit set), and where `add` is false one never
  // pushed has none (0). No name's number is 0. A plain number rather than
  // an optional one: the optional, stored in two parts and read back as
  // one, held up every end tag inside SVG.
  std::uint64_t keyOf(const Tag& t, bool add) {
    if (t.key != 0) return t.key;
    return longKeyOf(t, add);
  }

  [[gnu::noinline]] std::uint64_t longKeyOf(const Tag& t, bool add) {
    return open_.longKeyOf(t.raw.size() <= sizeof t.buffer ? std::string(t.name()) : t.lowered(), add);
  }

  bool push(const Tag& t, Ns ns, bool integration) {
    if (open_.size() >= kForeignDepthLimit) return false;
    steps_ += 1 + t.raw.size();
    open_.push(OpenElement{keyOf(t, true), t.raw.size(), ns, integration});
    return true;
  }

  void pop() {
    steps_ += 1 + open_.back().size;
    if (collecting_ && open_.size() == titleDepth_) finishTitle();
    open_.pop();
  }

  // Where the raw text that starts at `i` ends: at "</name" followed by
  // white space, '/' or '>', or with the page.
  std::size_t endTagAt(std::size_t i, std::string_view name) {
    for (;;) {
      const std::size_t at = find("</", i);
      if (at == npos) return n_;
      steps_ += name.size();
      if (closesRawText(s_, at, name)) return at;
      i = at + 2;
    }
  }

  // The index after the end tag at `at` (the page's end when there is none).
  std::size_t pastEndTag(std::size_t at) {
    if (at >= n_) return n_;
    const std::size_t end = skipTag(nameEnd(at + 2));
    return end == npos ? n_ : end;
  }

  // A title element of SVG or MathML: its text is the text of everything
  // inside it.
  void beginTitle() {
    if (titleTaken_ || collecting_) return;
    collecting_ = true;
    titleDepth_ = open_.size();
    collected_.clear();
    runOpen_ = false;
    collectLimit_ = kPageTextLimit;
    nextAsk_ = kAskInterval;
  }

  [[gnu::noinline]] void finishTitle() {
    boundary();
    collecting_ = false;
    if (!titleTaken_ && ev_.title) {
      text::make_valid_utf8(collected_);
      titleTaken_ = ev_.title(std::move(collected_));
    }
    collected_.clear();
  }

  // A title's text or an attribute's value is read up to the limit.
  static std::string_view capped(std::string_view raw) { return raw.substr(0, kPageTextLimit); }

  // Appends `raw` to `out` as a parser reads text: line breaks and NUL
  // normalized and, where `references`, character references decoded
  // (text without '&' holds none).
  void read(std::string_view raw, bool references, std::string& out) {
    steps_ += raw.size();
    const unsigned changes = changesIn(raw);
    std::string buffer;
    const std::string_view normal = changes & kBreak ? normalized(raw, buffer) : raw;
    if (references && (changes & kReference)) {
      html::appendUnescapedString(normal, out);
    } else {
      out += normal;
    }
  }

  // A title's text, read as read() reads it, a part at a time where the
  // events can tell when they have what they need of it: each part ends
  // before a '&', where no reference is cut.
  void readTitle(std::string_view raw, std::string& out) {
    for (std::size_t from = 0; from < raw.size();) {
      std::size_t to = raw.size();
      if (ev_.titleKnown && raw.size() - from > kAskInterval) to = std::min(raw.size(), raw.find('&', from + kAskInterval));
      read(raw.substr(from, to - from), true, out);
      from = to;
      if (from < raw.size() && ev_.titleKnown(out)) return;
    }
  }

  // Text of the page; kept only inside a title being collected. A text
  // node is read into the title's text where it will stay, after the blank
  // that joins it to the text before, and trimmed there when it ends.
  void text(std::string_view piece, bool references) {
    if (collecting_ && !piece.empty()) collect(piece, references);
  }

  [[gnu::noinline]] void collect(std::string_view piece, bool references) {
    const bool joined = runOpen_ && runFrom_ != 0;  // its blank is not counted
    if (collected_.size() - joined >= collectLimit_) return;
    if (!runOpen_) {
      runOpen_ = true;
      runFrom_ = collected_.size();
      if (runFrom_ != 0) collected_ += ' ';
    }
    read(capped(piece), references, collected_);
  }

  // The end of a text node. Asked at every tag, and something to do only
  // inside a title being collected.
  [[gnu::always_inline]] void boundary() {
    if (runOpen_) endRun();
  }

  [[gnu::noinline]] void endRun() {
    runOpen_ = false;
    const std::size_t from = runFrom_ + (runFrom_ != 0);
    const std::string_view run = std::string_view(collected_).substr(from);
    steps_ += run.size();
    const std::string_view piece = text::trim(run);
    if (piece.empty()) {
      collected_.resize(runFrom_);
      return;
    }
    if (piece.data() != run.data()) std::memmove(collected_.data() + from, piece.data(), piece.size());
    collected_.resize(from + piece.size());
    if (collected_.size() >= nextAsk_ && ev_.titleKnown) {
      if (ev_.titleKnown(collected_)) collectLimit_ = collected_.size();
      nextAsk_ = collected_.size() + kAskInterval;
    }
  }

  std::size_t find(char c, std::size_t from) { return findByte(s_, c, from, steps_); }
  std::size_t find(std::string_view needle, std::size_t from) { return findWord(s_, needle, from, steps_); }
  bool at(std::size_t i, std::string_view word) const { return writtenAt(s_, i, word); }

  const std::string_view s_;
  const std::size_t n_;
  const PageEvents& ev_;
  std::size_t steps_ = 0;
  bool titleTaken_ = false;
  // The attributes of the meta element being read, and where its key
  // attributes are rewritten, kept from one element to the next.
  MetaSpans meta_;
  std::string metaProperty_, metaName_;

  // Open SVG and MathML elements and the HTML elements inside them.
  OpenElements open_;

  // A foreign title being read: the depth of its element and its text so
  // far, which ends with the text node being read where one is open (from
  // runFrom_, where its joining blank is).
  bool collecting_ = false;
  std::size_t titleDepth_ = 0;
  std::string collected_;
  bool runOpen_ = false;
  std::size_t runFrom_ = 0;
  // Text is gathered up to this, which falls to what is gathered once the
  // events say the rest changes nothing; they are asked again once this
  // much more is gathered.
  static constexpr std::size_t kAskInterval = 1024;
  std::size_t collectLimit_ = kPageTextLimit;
  std::size_t nextAsk_ = kAskInterval;
};

}  // namespace

PageReading readPage(std::string_view page, const PageEvents& events) { return Reader(page, events).run(); }

}  // namespace tv::app
