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
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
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

using FrameMatch = std::function<bool(const InboundFrame&)>;
using FrameHandler = std::function<FrameOutcome(InboundFrame&)>;

// Matchers for the common cases: exact types or prefixes, of the upper- or
// the lower-case form.
FrameMatch upperTypes(std::initializer_list<std::string_view> types);
FrameMatch lowerTypes(std::initializer_list<std::string_view> types);
FrameMatch upperPrefixes(std::initializer_list<std::string_view> prefixes);

class FrameRoutes {
 public:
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
  std::vector<Rule> rules_;
};

}  // namespace tv::app
