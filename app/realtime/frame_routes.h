#pragma once
// The inbound side of the realtime socket: every frame the session reads is
// decoded once here, and the decoded frame is handed to the rules the areas
// registered, in the order they registered them.
//
// A rule names the frame types it takes and a handler. The first rule whose
// types match gets the frame; its handler either ends the routing or lets
// the frame go on to the later rules (the same decoded value, with whatever
// the handler left in it). A frame that no rule ended is logged as received
// and reaches nobody else. A frame that cannot be decoded, is not a JSON
// object or has a "type" that is not a text is logged (without its contents)
// and skipped. Routing never fails and never ends the session.
//
// Rules are added while the program is put together, before the first frame;
// afterwards the table is only read, so routing takes no lock of its own. It
// runs on the session's task while the frame lock is held shared, and
// handlers only post events: nothing here waits for the UI thread.
//
// Most rules match on the frame's type alone. For those the table works out,
// as each rule is added, which rules every type the rules name takes, so a
// frame of such a type is handed straight to its rules (still in the order
// they were added) instead of asking each rule in turn. A rule that reads
// more of the frame than its type is asked for every frame.
#include <concepts>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "app/realtime/online_realtime.h"
#include "internal/json/value.h"

namespace tv::app {

// One decoded frame as the rules see it.
struct InboundFrame {
  json::Value value;         // the whole frame, an object; handlers may change it or move out of it
  std::string_view type;     // the "type" member, trimmed ("" when absent or null)
  std::string_view upper;    // the type folded to upper case
  std::string_view lower;    // the type folded to lower case
  const OnlineWSFrame& wire;  // where the frame came from
};

enum class FrameOutcome {
  kDone,  // the frame has been handled: no later rule sees it
  kGoOn,  // later rules may take the frame as well
};

using FrameHandler = std::function<FrameOutcome(InboundFrame&)>;

// Which frames a rule takes.
class FrameMatch {
 public:
  // Any test of the whole frame; asked for every frame that reaches the rule.
  template <class F>
    requires std::is_invocable_r_v<bool, const F&, const InboundFrame&> &&
             (!std::same_as<std::remove_cvref_t<F>, FrameMatch>)
  FrameMatch(F test) : form_(Form::kFrame), frameTest_(std::move(test)) {}

  // Matchers for the common cases: exact types or prefixes, of the upper- or
  // the lower-case form, and a test that reads the two folded forms only.
  friend FrameMatch upperTypes(std::initializer_list<std::string_view> types);
  friend FrameMatch lowerTypes(std::initializer_list<std::string_view> types);
  friend FrameMatch upperPrefixes(std::initializer_list<std::string_view> prefixes);
  friend FrameMatch typeTest(std::function<bool(std::string_view upper, std::string_view lower)> test);

  // Whether the rule takes a frame whose type folds to these two forms;
  // a test of the whole frame says nothing here (see readsFrame).
  bool takesType(std::string_view upper, std::string_view lower) const;
  bool readsFrame() const { return form_ == Form::kFrame; }
  bool takes(const InboundFrame& f) const { return readsFrame() ? frameTest_(f) : takesType(f.upper, f.lower); }
  // The upper-case forms of the ASCII types this rule names exactly (those
  // a type made of ASCII characters can match); none for the other forms.
  std::vector<std::string> exactKeys() const;
  bool exactOnly() const { return form_ == Form::kUpperTypes || form_ == Form::kLowerTypes; }

 private:
  enum class Form { kUpperTypes, kLowerTypes, kUpperPrefixes, kTypeTest, kFrame };
  explicit FrameMatch(Form form) : form_(form) {}
  Form form_;
  std::vector<std::string> texts_;  // the types or prefixes
  std::function<bool(std::string_view, std::string_view)> typeTest_;
  std::function<bool(const InboundFrame&)> frameTest_;
};

FrameMatch upperTypes(std::initializer_list<std::string_view> types);
FrameMatch lowerTypes(std::initializer_list<std::string_view> types);
FrameMatch upperPrefixes(std::initializer_list<std::string_view> prefixes);
FrameMatch typeTest(std::function<bool(std::string_view upper, std::string_view lower)> test);

class FrameRoutes {
 public:
  FrameRoutes() = default;
  // The type lists point into the table's own keys.
  FrameRoutes(const FrameRoutes&) = delete;
  FrameRoutes& operator=(const FrameRoutes&) = delete;

  // Appends a rule after those already added.
  void add(FrameMatch match, FrameHandler handle);
  // Decodes one frame and hands it to the rules.
  void route(const OnlineWSFrame& wire) const;
  std::size_t size() const { return rules_.size(); }

  // The line every frame that reaches the end of the rules leaves:
  // "ws_message_received type=<lower type> status=<status>".
  static void logReceived(std::string_view lowerType, std::int64_t status);

 private:
  struct Rule {
    FrameMatch match;
    FrameHandler handle;
  };
  // One rule a frame of some type is handed to; `ask` when the rule still
  // has to be asked (a test of the whole frame, or any rule for a type the
  // table holds no list of).
  struct Candidate {
    std::uint32_t rule;
    bool ask;
  };
  void addKey(const std::string& key);
  void handTo(const std::vector<Candidate>& candidates, InboundFrame& frame) const;

  std::vector<Rule> rules_;
  // Upper-case ASCII type -> its candidates, every one of them known to take
  // the type except those marked `ask`. The keys live in keys_.
  std::deque<std::string> keys_;
  std::unordered_map<std::string_view, std::vector<Candidate>> byType_;
  // The candidates of an ASCII type no rule names exactly: every rule that
  // names no exact type, asked in turn.
  std::vector<Candidate> otherTypes_;
  // The candidates of a type with characters beyond ASCII: every rule.
  std::vector<Candidate> allRules_;
};

}  // namespace tv::app
