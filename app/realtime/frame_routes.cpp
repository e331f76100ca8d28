#include "app/realtime/frame_routes.h"

#include <algorithm>
#include <array>
#include <utility>

#include "app/shared/app_identity.h"
#include "internal/text/log_line.h"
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

// A type as the rules see it: copied, or folded to one case. Short ASCII
// types, which is what the service sends, are kept in place; anything else
// gets a string (through the full Unicode folding of the text package).
enum class Fold { kNone, kUpper, kLower };
class FoldedType {
 public:
  FoldedType(std::string_view type, bool ascii, Fold fold) {
    if (ascii && type.size() <= inline_.size()) {
      for (std::size_t i = 0; i < type.size(); ++i) {
        char c = type[i];
        if (fold == Fold::kUpper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (fold == Fold::kLower && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        inline_[i] = c;
      }
      view_ = std::string_view(inline_.data(), type.size());
      return;
    }
    heap_ = fold == Fold::kUpper ? text::to_upper(type) : fold == Fold::kLower ? text::to_lower(type) : std::string(type);
    view_ = heap_;
  }
  FoldedType(const FoldedType&) = delete;
  FoldedType& operator=(const FoldedType&) = delete;
  std::string_view view() const { return view_; }

 private:
  std::array<char, 64> inline_{};
  std::string heap_;
  std::string_view view_;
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

void FrameRoutes::addKey(const std::string& key) {
  if (byType_.contains(key)) return;
  const std::string& stored = keys_.emplace_back(key);
  const std::string lower = asciiFolded(key, false);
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
  if (!m.exactOnly()) otherTypes_.push_back(Candidate{index, true});
  allRules_.push_back(Candidate{index, true});
}

void FrameRoutes::handTo(const std::vector<Candidate>& candidates, InboundFrame& frame) const {
  for (const Candidate& c : candidates) {
    const Rule& rule = rules_[c.rule];
    if (c.ask && !rule.match.takes(frame)) continue;
    if (rule.handle(frame) == FrameOutcome::kDone) return;
  }
  logReceived(frame.lower, safeInteger(frame.value.get("status")));
}

void FrameRoutes::route(const OnlineWSFrame& wire) const {
  // The whole frame is read strictly (exact numbers, nothing after the first
  // value); every rule works on this one reading.
  json::Value value;
  Error err = userid::Decode(wire.data, value);
  if (!err && !value.is_object()) err = frameNotObjectError();
  std::string_view type;
  if (!err) {
    if (const json::Value* t = value.get("type"); t != nullptr && !t->is_null()) {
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
  // `type` points into the frame's value, which handlers may change: the
  // rules see copies.
  const bool ascii = isASCII(type);
  const FoldedType typeText(type, ascii, Fold::kNone);
  const FoldedType upper(type, ascii, Fold::kUpper);
  const FoldedType lower(type, ascii, Fold::kLower);
  InboundFrame frame{std::move(value), typeText.view(), upper.view(), lower.view(), wire};
  if (!ascii) {
    handTo(allRules_, frame);
    return;
  }
  const auto listed = byType_.find(frame.upper);
  handTo(listed != byType_.end() ? listed->second : otherTypes_, frame);
}

void FrameRoutes::logReceived(std::string_view lowerType, std::int64_t status) {
  text::log_line("ws_message_received type=%s status=%d", lowerType, status);
}

}  // namespace tv::app
