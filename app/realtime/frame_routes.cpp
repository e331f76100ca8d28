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

// A type folded to one case. Short ASCII types, which is what the service
// sends, are folded in place; anything else goes through the full Unicode
// folding of the text package.
class FoldedType {
 public:
  FoldedType(std::string_view type, bool upper) {
    const bool ascii = std::all_of(type.begin(), type.end(), [](char c) { return (c & 0x80) == 0; });
    if (ascii && type.size() <= inline_.size()) {
      for (std::size_t i = 0; i < type.size(); ++i) {
        char c = type[i];
        if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        inline_[i] = c;
      }
      view_ = std::string_view(inline_.data(), type.size());
    } else {
      heap_ = upper ? text::to_upper(type) : text::to_lower(type);
      view_ = heap_;
    }
  }
  FoldedType(const FoldedType&) = delete;
  FoldedType& operator=(const FoldedType&) = delete;
  std::string_view view() const { return view_; }

 private:
  std::array<char, 64> inline_{};
  std::string heap_;
  std::string_view view_;
};

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

FrameMatch upperTypes(std::initializer_list<std::string_view> types) {
  return [list = std::vector<std::string_view>(types)](const InboundFrame& f) {
    return std::find(list.begin(), list.end(), f.upper) != list.end();
  };
}

FrameMatch lowerTypes(std::initializer_list<std::string_view> types) {
  return [list = std::vector<std::string_view>(types)](const InboundFrame& f) {
    return std::find(list.begin(), list.end(), f.lower) != list.end();
  };
}

FrameMatch upperPrefixes(std::initializer_list<std::string_view> prefixes) {
  return [list = std::vector<std::string_view>(prefixes)](const InboundFrame& f) {
    return std::any_of(list.begin(), list.end(), [&f](std::string_view p) { return startsWith(f.upper, p); });
  };
}

void FrameRoutes::add(FrameMatch match, FrameHandler handle) {
  rules_.push_back(Rule{std::move(match), std::move(handle)});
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
  std::string typeText;
  std::array<char, 64> typeInline{};
  std::string_view typeView;
  if (type.size() <= typeInline.size()) {
    std::copy(type.begin(), type.end(), typeInline.begin());
    typeView = std::string_view(typeInline.data(), type.size());
  } else {
    typeText = std::string(type);
    typeView = typeText;
  }
  const FoldedType upper(typeView, true);
  const FoldedType lower(typeView, false);
  InboundFrame frame{std::move(value), typeView, upper.view(), lower.view(), wire};
  for (const Rule& rule : rules_) {
    if (!rule.match(frame)) continue;
    if (rule.handle(frame) == FrameOutcome::kDone) return;
  }
  logReceived(frame.lower, safeInteger(frame.value.get("status")));
}

void FrameRoutes::logReceived(std::string_view lowerType, std::int64_t status) {
  text::log_line("ws_message_received type=%s status=%d", lowerType, status);
}

}  // namespace tv::app
