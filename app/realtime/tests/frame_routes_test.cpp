// The table of inbound frame rules: one decoding per frame, handed to the
// rules in the order they were added.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/realtime/frame_routes.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"
#include "internal/text/log.h"
#include "internal/text/text.h"

namespace tv::app {
namespace {

struct Routed {
  std::string attempt = "1";
  WSConnectionPtr conn;
  bool seen = false;
  void route(const FrameRoutes& routes, std::string_view text) {
    routes.route(OnlineWSFrame{text, false, attempt, conn, seen});
  }
};

// One call of a handler: which rule, what it was given, and where the value lived.
struct Call {
  std::string rule;
  std::string type, upper, lower;
  std::string value;
  const json::Value* address = nullptr;
};

FrameHandler recorder(std::vector<Call>& calls, std::string rule, FrameOutcome outcome) {
  return [&calls, rule, outcome](InboundFrame& f) {
    calls.push_back(Call{rule, std::string(f.type), std::string(f.upper), std::string(f.lower),
                         json::to_json(f.value).value_or("<unwritable>"), &f.value});
    // A later rule sees what an earlier one left in the frame.
    f.value.set("seen_by_" + rule, true);
    return outcome;
  };
}

TEST(FrameRoutes, RulesShareTheOneDecodedFrameInTheirOrder) {
  std::vector<Call> calls;
  FrameRoutes routes;
  routes.add(upperTypes({"OTHER"}), recorder(calls, "other", FrameOutcome::kDone));
  routes.add(upperTypes({"ROOM_UPDATED"}), recorder(calls, "first", FrameOutcome::kGoOn));
  routes.add(lowerTypes({"room_updated"}), recorder(calls, "second", FrameOutcome::kDone));
  routes.add(upperPrefixes({"ROOM_"}), recorder(calls, "never", FrameOutcome::kDone));

  Routed r;
  text::LogCapture log;
  r.route(routes, R"({"type":" Room_Updated ","id":12345678901234567891,"n":1.50})");

  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].rule, "first");
  EXPECT_EQ(calls[1].rule, "second");
  for (const Call& c : calls) {
    EXPECT_EQ(c.type, "Room_Updated");
    EXPECT_EQ(c.upper, "ROOM_UPDATED");
    EXPECT_EQ(c.lower, "room_updated");
  }
  // Numbers keep their exact text: the frame was read once, strictly.
  EXPECT_EQ(calls[0].value, R"({"id":12345678901234567891,"n":1.50,"type":" Room_Updated "})");
  EXPECT_EQ(calls[1].value, R"({"id":12345678901234567891,"n":1.50,"seen_by_first":true,"type":" Room_Updated "})");
  EXPECT_EQ(calls[0].address, calls[1].address) << "the second rule got another value";
  // A frame some rule ended is not logged as received.
  EXPECT_FALSE(log.contains("ws_message_received"));
}

TEST(FrameRoutes, FramesNoRuleEndsReachNobodyElseAndAreLogged) {
  struct Case {
    const char* name;
    const char* frame;
    std::vector<std::string> rules;  // the rules called, in order
    const char* logLine;             // "" for no received line
  };
  const std::vector<Case> cases = {
      {"unknown type", R"({"type":"Mystery_Frame","status":3})", {}, "ws_message_received type=mystery_frame status=3"},
      {"no type", R"({"status":"2"})", {}, "ws_message_received type= status=2"},
      {"a rule lets it go on", R"({"type":"chat_typing"})", {"relay"}, "ws_message_received type=chat_typing status=0"},
      {"a rule ends it", R"({"type":"PRESENCE"})", {"presence"}, ""},
      {"negative status", R"({"type":"Odd","status":-12})", {}, "ws_message_received type=odd status=-12"},
      {"type of 64 bytes",
       R"({"type":"ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz_0123456789","status":1})",
       {},
       "ws_message_received type=abcdefghijklmnopqrstuvwxyz_abcdefghijklmnopqrstuvwxyz_0123456789 status=1"},
      {"type of 65 bytes",
       R"({"type":"ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz_0123456789X","status":1})",
       {},
       "ws_message_received type=abcdefghijklmnopqrstuvwxyz_abcdefghijklmnopqrstuvwxyz_0123456789x status=1"},
      {"type of 3 bytes", R"({"type":"A_b"})", {}, "ws_message_received type=a_b status=0"},
      {"type not a text", R"({"type":4})", {}, ""},
      {"trailing value", R"({"type":"PRESENCE"} {})", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Call> calls;
    FrameRoutes routes;
    routes.add(upperPrefixes({"CHAT_"}), recorder(calls, "relay", FrameOutcome::kGoOn));
    routes.add(upperTypes({"PRESENCE"}), recorder(calls, "presence", FrameOutcome::kDone));
    Routed r;
    text::LogCapture log;
    r.route(routes, c.frame);
    std::vector<std::string> called;
    for (const Call& call : calls) called.push_back(call.rule);
    EXPECT_EQ(called, c.rules);
    if (*c.logLine != '\0') {
      EXPECT_EQ(log.lines(), std::vector<std::string>{c.logLine});
    } else {
      EXPECT_FALSE(log.contains("ws_message_received")) << testing::PrintToString(log.lines());
    }
  }
}

// The table hands each frame to the rules that take its type without asking
// every rule: the rules called, and their order, must be exactly those of
// asking each rule in turn, whatever forms the rules and the types take.
TEST(FrameRoutes, TypeListsKeepTheOrderOfAskingEveryRule) {
  std::vector<Call> calls;
  FrameRoutes routes;
  routes.add(upperTypes({"ALPHA", "BETA"}), recorder(calls, "upper", FrameOutcome::kGoOn));
  routes.add(upperPrefixes({"AL"}), recorder(calls, "prefix", FrameOutcome::kGoOn));
  // "Gamma" is in neither folded form: no type matches it.
  routes.add(lowerTypes({"alpha", "Gamma", "kelvin"}), recorder(calls, "lower", FrameOutcome::kGoOn));
  routes.add([](const InboundFrame& f) { return f.value.contains("x"); }, recorder(calls, "frame", FrameOutcome::kGoOn));
  routes.add(typeTest([](std::string_view u, std::string_view l) { return u.starts_with("BE") || l == "delta"; }),
             recorder(calls, "test", FrameOutcome::kGoOn));
  routes.add(upperTypes({"\xC3\x9C" "BER"}), recorder(calls, "non-ascii", FrameOutcome::kGoOn));
  routes.add(upperTypes({"BETA"}), recorder(calls, "ends beta", FrameOutcome::kDone));
  // Added after the types it names were listed by earlier rules.
  routes.add(upperTypes({"BETA", "ALPHA", "DELTA"}), recorder(calls, "late", FrameOutcome::kGoOn));

  struct Case {
    std::string frame;
    std::vector<std::string> rules;
    std::string logLine;  // "" when a rule ended the frame
  };
  const std::string longType = "AL" + std::string(70, 'z');
  const std::vector<Case> cases = {
      {R"({"type":"alpha"})", {"upper", "prefix", "lower", "late"}, "ws_message_received type=alpha status=0"},
      {R"({"type":" Alpha ","x":1,"status":-7})", {"upper", "prefix", "lower", "frame", "late"},
       "ws_message_received type=alpha status=-7"},
      {R"({"type":"beta","x":1})", {"upper", "frame", "test", "ends beta"}, ""},
      {R"({"type":"BETA"})", {"upper", "test", "ends beta"}, ""},
      {R"({"type":"ALPHA","status":3})", {"upper", "prefix", "lower", "late"}, "ws_message_received type=alpha status=3"},
      {R"({"type":"DELTA"})", {"test", "late"}, "ws_message_received type=delta status=0"},
      {R"({"zeta":1,"type":"delta","a":2})", {"test", "late"}, "ws_message_received type=delta status=0"},
      {R"({"type":"Alto"})", {"prefix"}, "ws_message_received type=alto status=0"},
      {R"({"type":"ALPHA_"})", {"prefix"}, "ws_message_received type=alpha_ status=0"},
      {R"({"type":"Delta","x":1})", {"frame", "test", "late"}, "ws_message_received type=delta status=0"},
      {R"({"type":"gamma"})", {}, "ws_message_received type=gamma status=0"},
      {R"({"type":"BETAMAX"})", {"test"}, "ws_message_received type=betamax status=0"},
      {R"({"x":true})", {"frame"}, "ws_message_received type= status=0"},
      {R"({"type":")" + longType + R"("})", {"prefix"}, "ws_message_received type=al" + std::string(70, 'z') + " status=0"},
      // Beyond ASCII every rule is asked: "ü" folds to "Ü", and the Kelvin
      // sign folds to an ASCII "k".
      {R"({"type":"\u00fcber"})", {"non-ascii"}, "ws_message_received type=\xC3\xBC" "ber status=0"},
      {R"({"type":"\u212Aelvin","x":0})", {"lower", "frame"}, "ws_message_received type=kelvin status=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    calls.clear();
    Routed r;
    text::LogCapture log;
    r.route(routes, c.frame);
    // Every rule sees the type trimmed and its folded forms, whichever way
    // the type was found.
    json::Value frame;
    ASSERT_FALSE(json::decode(c.frame, frame));
    const json::Value* given = frame.get("type");
    const std::string type(text::trim(given != nullptr ? given->as_string().value() : ""));
    std::vector<std::string> called;
    for (const Call& call : calls) {
      called.push_back(call.rule);
      EXPECT_EQ(call.type, type);
      EXPECT_EQ(call.upper, text::to_upper(type));
      EXPECT_EQ(call.lower, text::to_lower(type));
    }
    EXPECT_EQ(called, c.rules);
    if (!c.logLine.empty()) {
      EXPECT_EQ(log.lines(), std::vector<std::string>{c.logLine});
    } else {
      EXPECT_FALSE(log.contains("ws_message_received")) << testing::PrintToString(log.lines());
    }
  }
}

// The folded forms a rule sees are the text package's, whatever the type's
// length (the short ones are folded in blocks) and wherever a character
// beyond ASCII or a neighbour of the letter ranges sits in it.
TEST(FrameRoutes, TypesFoldAsTheTextPackageFoldsThem) {
  std::vector<Call> calls;
  FrameRoutes routes;
  routes.add([](const InboundFrame&) { return true; }, recorder(calls, "any", FrameOutcome::kDone));
  const std::string cycle = "@AZ[`az{_0mM~";
  std::vector<std::string> types;
  for (std::size_t n : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 23, 24, 31, 32, 33, 48, 63, 64, 65, 80}) {
    std::string t;
    for (std::size_t i = 0; i < n; ++i) t.push_back(cycle[i % cycle.size()]);
    types.push_back(t);
    if (n == 0) continue;
    // "é" (two bytes) at the start, the middle and the end.
    for (std::size_t at : {std::size_t{0}, n / 2, n - 1}) {
      std::string u = t;
      u.replace(at, 1, "\xC3\xA9");
      types.push_back(u);
    }
  }
  for (const std::string& t : types) {
    SCOPED_TRACE(t);
    calls.clear();
    Routed r;
    text::LogCapture log;
    r.route(routes, json::to_json(json::Value::object({{"type", t}})).value());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].type, t);
    EXPECT_EQ(calls[0].upper, text::to_upper(t));
    EXPECT_EQ(calls[0].lower, text::to_lower(t));
  }
}

}  // namespace
}  // namespace tv::app
