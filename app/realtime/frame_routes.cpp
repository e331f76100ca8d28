#include "app/realtime/frame_routes.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <utility>

#include "app/shared/app_identity.h"
#include "internal/text/log_line.h"
#include "internal/text/short_bytes.h"
#include "internal/text/text.h"
#include "internal/userid/userid.h"

namespace tv::app {
namespace {

const Error& frameTypeNotTextError() {
  static const Error e = Error("frame type is not a text");
  return e;
}

const Error& frameNotObjectError() {
  static const Error e = Error("frame is not a JSON object");
  return e;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool isASCII(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c & 0x80) == 0; });
}

std::string asciiFolded(std::string_view s, bool upper) {
  std::string out(s);
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A frame's type as the rules see it: a copy of its text (handlers may
// change the frame's value it points into) and its upper and lower forms.
// Short ASCII types, which is what the service sends, are copied and folded
// in place in one pass; anything else goes through the full Unicode folding
// of the text package.
constexpr std::uint64_t kTopBits = 0x8080808080808080ull;

// The top bit of each of the eight ASCII bytes of `w` that lies in
// [lo, hi]: adding 0x80 - lo sets it for the bytes from lo up, adding
// 0x80 - (hi + 1) for those past hi (no byte carries into the next while
// every byte is below 0x80; a word with any other byte is not folded here).
inline std::uint64_t letters(std::uint64_t w, char lo, char hi) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  const std::uint64_t fromLo = w + kOnes * static_cast<std::uint64_t>(0x80 - lo);
  const std::uint64_t pastHi = w + kOnes * static_cast<std::uint64_t>(0x80 - (hi + 1));
  return fromLo & ~pastHi & kTopBits;
}

class TypeForms {
 public:
  // Fills the frame's type, upper and lower, which point into this object.
  TypeForms(std::string_view type, InboundFrame& frame) : text(frame.type), upper(frame.upper), lower(frame.lower) {
    const std::size_t n = type.size();
    if (n <= kInline) {
      // Eight bytes at a time straight from the type (the last word
      // overlapping the one before), never past its end; a shorter type a
      // byte at a time. Copied into a buffer first, the type's bytes would
      // be read back in wider loads than the stores that put them there,
      // which the processor cannot forward.
      const char* from = type.data();
      std::uint64_t high = 0;
      if (n >= 8) {
        for (std::size_t i = 0;; i += 8) {
          const std::size_t at = i + 8 < n ? i : n - 8;
          std::uint64_t w = 0;
          std::memcpy(&w, from + at, 8);
          high |= w;
          const std::uint64_t up = w - (letters(w, 'a', 'z') >> 2);
          const std::uint64_t low = w + (letters(w, 'A', 'Z') >> 2);
          std::memcpy(text_.data() + at, &w, 8);
          std::memcpy(upper_.data() + at, &up, 8);
          std::memcpy(lower_.data() + at, &low, 8);
          if (at == n - 8) break;
        }
      } else {
        for (std::size_t i = 0; i < n; ++i) {
          const char c = from[i];
          high |= static_cast<unsigned char>(c);
          text_[i] = c;
          upper_[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c;
          lower_[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c;
        }
      }
      high &= kTopBits;
      ascii_ = high == 0;
      text = std::string_view(text_.data(), n);
      if (ascii_) {
        upper = std::string_view(upper_.data(), n);
        lower = std::string_view(lower_.data(), n);
        return;
      }
    } else {
      heapText_ = std::string(type);
      text = heapText_;
      ascii_ = std::all_of(type.begin(), type.end(), [](char c) { return (c & 0x80) == 0; });
    }
    if (ascii_) {
      heapUpper_ = asciiFolded(text, true);
      heapLower_ = asciiFolded(text, false);
    } else {
      heapUpper_ = text::to_upper(text);
      heapLower_ = text::to_lower(text);
    }
    upper = heapUpper_;
    lower = heapLower_;
  }
  TypeForms(const TypeForms&) = delete;
  TypeForms& operator=(const TypeForms&) = delete;
  bool ascii() const { return ascii_; }

  std::string_view &text, &upper, &lower;

 private:
  static constexpr std::size_t kInline = 64;
  // Only the first bytes, as many as the type has, are ever read.
  std::array<char, kInline> text_, upper_, lower_;
  bool ascii_ = true;
  std::string heapText_, heapUpper_, heapLower_;
};

std::vector<std::string> textsOf(std::initializer_list<std::string_view> list) {
  return std::vector<std::string>(list.begin(), list.end());
}

}  // namespace

FrameMatch upperTypes(std::initializer_list<std::string_view> types) {
  FrameMatch m(FrameMatch::Form::kUpperTypes);
  m.texts_ = textsOf(types);
  return m;
}

FrameMatch lowerTypes(std::initializer_list<std::string_view> types) {
  FrameMatch m(FrameMatch::Form::kLowerTypes);
  m.texts_ = textsOf(types);
  return m;
}

FrameMatch upperPrefixes(std::initializer_list<std::string_view> prefixes) {
  FrameMatch m(FrameMatch::Form::kUpperPrefixes);
  m.texts_ = textsOf(prefixes);
  return m;
}

FrameMatch typeTest(std::function<bool(std::string_view upper, std::string_view lower)> test) {
  FrameMatch m(FrameMatch::Form::kTypeTest);
  m.typeTest_ = std::move(test);
  return m;
}

bool FrameMatch::takesType(std::string_view upper, std::string_view lower) const {
  switch (form_) {
    case Form::kUpperTypes:
      return std::find(texts_.begin(), texts_.end(), upper) != texts_.end();
    case Form::kLowerTypes:
      return std::find(texts_.begin(), texts_.end(), lower) != texts_.end();
    case Form::kUpperPrefixes:
      return std::any_of(texts_.begin(), texts_.end(), [upper](const std::string& p) { return startsWith(upper, p); });
    case Form::kTypeTest:
      return typeTest_(upper, lower);
    case Form::kFrame:
      break;
  }
  return false;
}

std::vector<std::string> FrameMatch::exactKeys() const {
  std::vector<std::string> keys;
  if (!exactOnly()) return keys;
  // A type made of ASCII characters folds to ASCII forms, so only a name
  // that is already in the folded form it is compared with can match one.
  const bool upper = form_ == Form::kUpperTypes;
  for (const std::string& t : texts_) {
    if (isASCII(t) && asciiFolded(t, upper) == t) keys.push_back(asciiFolded(t, true));
  }
  return keys;
}

std::size_t FrameRoutes::TypeHash::operator()(std::string_view type) const noexcept {
  const std::size_t n = type.size();
  std::uint64_t head = 0, tail = 0;
  if (n >= 8) {
    std::memcpy(&head, type.data(), 8);
    std::memcpy(&tail, type.data() + n - 8, 8);
  } else if (n != 0) {
    std::memcpy(&head, type.data(), n);
  }
  std::uint64_t h = (head * 0x9E3779B97F4A7C15ull) ^ (tail * 0xC2B2AE3D27D4EB4Full) ^ n;
  return static_cast<std::size_t>(h ^ (h >> 29));
}

void FrameRoutes::addKey(const std::string& key) {
  if (byType_.contains(key)) return;
  const std::string& stored = keys_.emplace_back(key);
  const std::string& lower = lowerKeys_.emplace_back(asciiFolded(key, false));
  std::vector<Candidate> list;
  for (std::uint32_t i = 0; i < rules_.size(); ++i) {
    const FrameMatch& m = rules_[i].match;
    if (m.readsFrame()) {
      list.push_back(Candidate{i, true});
    } else if (m.takesType(stored, lower)) {
      list.push_back(Candidate{i, false});
    }
  }
  byType_.emplace(std::string_view(stored), std::move(list));
}

void FrameRoutes::add(FrameMatch match, FrameHandler handle) {
  const auto index = static_cast<std::uint32_t>(rules_.size());
  rules_.push_back(Rule{std::move(match), std::move(handle)});
  const FrameMatch& m = rules_.back().match;
  // The types already listed learn whether the new rule takes them; the
  // types it is the first to name get their whole list.
  for (auto& [key, list] : byType_) {
    if (m.readsFrame()) {
      list.push_back(Candidate{index, true});
    } else if (m.takesType(key, asciiFolded(key, false))) {
      list.push_back(Candidate{index, false});
    }
  }
  for (const std::string& key : m.exactKeys()) addKey(key);
  indexTypes();
  if (!m.exactOnly()) otherTypes_.push_back(Candidate{index, true});
  allRules_.push_back(Candidate{index, true});
}

void FrameRoutes::indexTypes() {
  // Each key and its lower form, whose place in keys_ is the same as the
  // key's in lowerKeys_.
  std::vector<TypeEntry> entries;
  entries.reserve(keys_.size());
  for (std::size_t k = 0; k < keys_.size(); ++k) {
    const std::string_view upper = keys_[k];
    entries.push_back(TypeEntry{upper, lowerKeys_[k], &byType_.find(upper)->second});
  }
  // At most half full, so every probe ends at an empty slot soon.
  std::size_t size = 16;
  while (size < entries.size() * 4) size *= 2;
  std::vector<TypeSlot> index(size);
  auto put = [&index, size](std::string_view form, const TypeEntry* entry) {
    std::size_t i = TypeHash{}(form) & (size - 1);
    while (index[i].entry != nullptr) i = (i + 1) & (size - 1);
    index[i] = TypeSlot{form, entry};
  };
  for (const TypeEntry& e : entries) {
    put(e.upper, &e);
    if (e.lower != e.upper) put(e.lower, &e);
  }
  typeEntries_ = std::move(entries);  // the entries stay where they are
  typeIndex_ = std::move(index);
}

const FrameRoutes::TypeSlot* FrameRoutes::slotOf(std::string_view type) const {
  if (typeIndex_.empty()) return nullptr;
  const std::size_t mask = typeIndex_.size() - 1;
  for (std::size_t i = TypeHash{}(type) & mask;; i = (i + 1) & mask) {
    const TypeSlot& slot = typeIndex_[i];
    if (slot.entry == nullptr) return nullptr;
    if (slot.type.size() == type.size() && text::SameBytes(slot.type.data(), type.data(), type.size())) {
      return &slot;
    }
  }
}

const std::vector<FrameRoutes::Candidate>* FrameRoutes::listOf(std::string_view upper) const {
  const TypeSlot* slot = slotOf(upper);
  return slot != nullptr ? slot->entry->list : nullptr;
}

void FrameRoutes::handTo(const std::vector<Candidate>& candidates, InboundFrame& frame) const {
  for (const Candidate& c : candidates) {
    const Rule& rule = rules_[c.rule];
    if (c.ask && !rule.match.takes(frame)) continue;
    if (rule.handle(frame) == FrameOutcome::kDone) return;
  }
  logReceived(frame.lower, safeInteger(frame.value.get("status")));
}

namespace {

// The frame's "type" member. A decoded object keeps its keys in byte order,
// and "type" sorts after most of a frame's keys: it is looked for from the
// end (a decoded object holds each key once, so where it is found first
// does not matter).
const json::Value* typeMember(const json::Value& frame) {
  if (!frame.is_map()) return frame.get("type");
  const auto members = frame.members();
  for (std::size_t i = members.size(); i-- > 0;) {
    const std::string_view k = members[i].key();
    if (k.size() == 4 && text::SameBytes(k.data(), "type", 4)) return &members[i].value;
  }
  return nullptr;
}

}  // namespace

void FrameRoutes::route(const OnlineWSFrame& wire) const {
  // The whole frame is read strictly (exact numbers, nothing after the first
  // value); every rule works on this one reading.
  json::Value value;
  Error err = userid::Decode(wire.data, value);
  if (!err && !value.is_object()) err = frameNotObjectError();
  std::string_view type;
  if (!err) {
    if (const json::Value* t = typeMember(value); t != nullptr && !t->is_null()) {
      if (auto s = t->as_string()) {
        type = text::trim(*s);
      } else {
        err = frameTypeNotTextError();
      }
    }
  }
  if (err) {
    text::log_line("❌ JSON parse error: %s", err.message());
    return;
  }
  // A type in the form a rule names it, upper or lower case, takes its
  // forms and its rules from the table's slot, whose texts outlive the frame.
  if (const TypeSlot* slot = slotOf(type)) {
    const TypeEntry& entry = *slot->entry;
    InboundFrame frame{std::move(value), slot->type, entry.upper, entry.lower, wire};
    handTo(*entry.list, frame);
    return;
  }
  InboundFrame frame{std::move(value), {}, {}, {}, wire};
  // The forms are written straight into the frame: copied from the forms'
  // own views, each would be read back in one 16-byte load of two 8-byte
  // stores just made, which the processor cannot forward.
  const TypeForms forms(type, frame);
  if (!forms.ascii()) {
    handTo(allRules_, frame);
    return;
  }
  const std::vector<Candidate>* listed = listOf(frame.upper);
  handTo(listed != nullptr ? *listed : otherTypes_, frame);
}

void FrameRoutes::logReceived(std::string_view lowerType, std::int64_t status) {
  // "ws_message_received type=%s status=%d", put together without the
  // formatter: this line is written for most frames.
  static constexpr std::string_view kHead = "ws_message_received type=";
  static constexpr std::string_view kStatus = " status=";
  std::array<char, kHead.size() + 64 + kStatus.size() + 24> line;
  if (lowerType.size() > 64) {
    text::log_line("ws_message_received type=%s status=%d", lowerType, status);
    return;
  }
  char* at = line.data();
  std::memcpy(at, kHead.data(), kHead.size());
  at += kHead.size();
  text::CopyBytes(at, lowerType.data(), lowerType.size());
  at += lowerType.size();
  std::memcpy(at, kStatus.data(), kStatus.size());
  at += kStatus.size();
  at = std::to_chars(at, line.data() + line.size(), status).ptr;
  text::log_print(std::string_view(line.data(), static_cast<std::size_t>(at - line.data())));
}

}  // namespace tv::app
