/*
 * Tests for the gift-message diagnostics. Each frame text is parsed, passed to
 * logDesktopGiftMessages at the native-bridge stage under a log capture, and the captured lines
 * are compared with lines built by `line`. One test checks that message body text never reaches
 * the log. Another compares desktopGiftMessageDiagnostics with plainDiagnostics, a reference that
 * merges every candidate's records in full and drops repeats by kind, gift and message id. The
 * last test checks which members giftDiagnosticRecord yields for absent, null, object, text and
 * number values.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/direct_messages/envelope.h"
#include "app/direct_messages/gift_message_logging.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"
#include "internal/text/log.h"
#include "internal/text/text.h"

namespace tv::app {
namespace {

// Parses JSON text; a decode error records a failure that names the text, and the value is still
// returned so the case runs on.
json::Value parsed(std::string_view text) {
  json::Value v;
  EXPECT_FALSE(json::decode(text, v)) << text;
  return v;
}

// Runs one frame through the logger at the native-bridge stage and returns the lines `log` holds
// afterwards, in order.
std::vector<std::string> loggedFor(std::string_view frameText) {
  text::LogCapture log;
  logDesktopGiftMessages(kGiftStageNativeBridgeReceived, parsed(frameText));
  return log.lines();
}

// Builds one expected log line with every field present in a fixed order, even when blank, so a
// missing or reordered field fails the comparison; client and stage are fixed to what the
// native-bridge stage is expected to print.
std::string line(std::string_view kind, std::string_view gift, std::string_view message, std::string_view conv,
                 std::string_view event, std::string_view type, std::string_view status, std::string_view from,
                 std::string_view to, std::string_view target) {
  std::string s = "gift_message_client client=desktop stage=native_ws_bridge_received";
  s += " kind=" + std::string(kind) + " gift_id=" + std::string(gift) + " message_id=" + std::string(message);
  s += " conversation_id=" + std::string(conv) + " event_id=" + std::string(event);
  s += " event_type=" + std::string(type) + " gift_status=" + std::string(status);
  s += " from_user_id=" + std::string(from) + " to_user_id=" + std::string(to);
  s += " target_user_id=" + std::string(target);
  return s;
}

// Table test: each case pairs a frame text with the exact lines it must log, in order; an empty
// `want` means the frame logs nothing.
TEST(GiftMessageDiagnostics, LinesPerFrame) {
  struct Case {
    std::string name;
    std::string frame;
    std::vector<std::string> want;
  };
  // Reused both as an object and inside data's messages, so one gift found twice can be checked to
  // log once.
  const std::string walletMsg =
      R"({"uuid":"m-1","conversation_id_str":"77","content":{"kind":"wallet_gift","source":{"id":"g-1"},"status":"sent"}})";
  // Worked examples from the cases: "DM_Message" logs as dm_message and the number 5 logs as "5";
  // a kind in mixed case counts but "subscription-gift" does not; with no uuid or id the message
  // id stays blank and two g-5 gifts give one line; 9007199254740993 is past 2^53, so it must
  // print as written, not rounded; action_status wins over status, and receiver_user_id fills the
  // target when target_id is null; free text, objects and line breaks in identifier fields print
  // as <withheld>.
  const std::vector<Case> cases = {
      {"data as an object",
       R"({"type":"DM_Message","event_id":"e-1","from":5,"to":"6","data":{"message":)" + walletMsg + "}}",
       {line("wallet_gift", "g-1", "m-1", "77", "e-1", "dm_message", "sent", "5", "6", "")}},
      {"data as the JSON text of that object",
       R"({"type":"DM_Message","event_id":"e-1","from":5,"to":"6","data":"{\"message\":)" +
           std::string(R"({\"uuid\":\"m-1\",\"conversation_id_str\":\"77\",\"content\":{\"kind\":\"wallet_gift\",\"source\":{\"id\":\"g-1\"},\"status\":\"sent\"}}})") +
           "\"}",
       {line("wallet_gift", "g-1", "m-1", "77", "e-1", "dm_message", "sent", "5", "6", "")}},
      {"one gift as the message and in data's messages gives one line",
       R"({"type":"chat_message","message":)" + walletMsg + R"(,"data":{"messages":[)" + walletMsg + "]}}",
       {line("wallet_gift", "g-1", "m-1", "77", "", "chat_message", "sent", "", "", "")}},
      {"message_type in mixed case counts",
       R"({"type":"chat_message","message":{"id":9,"message_type":"Subscription_GIFT","content":{"gift_id":"s-4"}}})",
       {line("subscription_gift", "s-4", "9", "", "", "chat_message", "", "", "", "")}},
      {"a kind that differs otherwise does not",
       R"({"type":"chat_message","message":{"id":9,"message_type":"subscription-gift","content":{"gift_id":"s-4"}}})",
       {}},
      {"the system card's kind replaces the content's own",
       R"({"message":{"id":1,"content":{"kind":"text","system_card":{"kind":"wallet_gift","gift_id":"w-2"}}}})",
       {line("wallet_gift", "w-2", "1", "", "", "", "", "", "", "")}},
      {"the candidate's own system card replaces both",
       R"({"message":{"id":1,"system_card":{"kind":"text"},"content":{"kind":"wallet_gift","gift_id":"w-2"}}})",
       {}},
      {"the snapshot's kind counts when nothing else has one",
       R"({"message":{"id":1,"snapshot":{"kind":"wallet_gift","gift_id":"w-3"},"content":{"body":"x"}}})",
       {line("wallet_gift", "w-3", "1", "", "", "", "", "", "", "")}},
      {"the snapshot's kind loses to the content's",
       R"({"message":{"id":1,"snapshot":{"kind":"wallet_gift"},"content":{"kind":"text"}}})",
       {}},
      {"\"<nil>\" and blanks are passed over",
       R"({"message":{"uuid":"<nil>","message_id":"  ","id":"m-3","content":{"kind":"wallet_gift","gift_id":" g-9 "}}})",
       {line("wallet_gift", "g-9", "m-3", "", "", "", "", "", "", "")}},
      {"no message identifier: logged, and one line per gift",
       R"({"messages":[{"content":{"kind":"wallet_gift","gift_id":"g-5"}},{"content":{"kind":"wallet_gift","gift_id":"g-5"}},{"content":{"kind":"wallet_gift","gift_id":"g-6"}}]})",
       {line("wallet_gift", "g-5", "", "", "", "", "", "", "", ""),
        line("wallet_gift", "g-6", "", "", "", "", "", "", "", "")}},
      {"every field from its later sources, numbers exact",
       R"({"data":{"type":"Gift","event_id":"e-7","from":9007199254740993,"to":12,"target_id":null,"conversation_id":4,"message":{"author_id":3,"content":{"kind":"subscription_gift","action_status":"claimed","status":"sent","metadata":{"gift_id":"m-g","receiver_user_id":"13"}}}}})",
       {line("subscription_gift", "m-g", "", "4", "e-7", "gift", "claimed", "9007199254740993", "12", "13")}},
      {"the frame itself as the gift message",
       R"({"type":"wallet_gift_event","message_type":"wallet_gift","uuid":"f-1","gift_id":"x"})",
       {line("wallet_gift", "", "f-1", "", "", "wallet_gift_event", "", "", "", "")}},
      {"content as JSON text after blanks, its system card's kind counting",
       R"({"message":{"id":1,"content":"  \n{\"kind\":\"text\",\"system_card\":{\"kind\":\"wallet_gift\",\"gift_id\":\"w-7\"}}"}})",
       {line("wallet_gift", "w-7", "1", "", "", "", "", "", "", "")}},
      {"a null kind in the later record hides the earlier one; message_type decides",
       R"({"message":{"id":1,"message_type":"wallet_gift","content":{"kind":"subscription_gift","system_card":{"kind":null}}}})",
       {line("wallet_gift", "", "1", "", "", "", "", "", "", "")}},
      {"plain message text as the content: no line",
       R"({"type":"chat_message","message":{"id":1,"content":"wallet_gift {\"kind\":\"wallet_gift\"}"}})", {}},
      {"no gift: no line", R"({"type":"chat_message","message":{"id":1,"content":{"kind":"text","body":"hi"}}})", {}},
      {"the message type alone beside plain text",
       R"({"message":{"id":1,"message_type":"wallet_gift","content":"thanks!"}})",
       {line("wallet_gift", "", "1", "", "", "", "", "", "", "")}},
      {"a snapshot as JSON text beside plain text",
       R"({"message":{"id":2,"snapshot":"{\"kind\":\"subscription_gift\",\"gift_id\":\"s-1\"}","content":"hi"}})",
       {line("subscription_gift", "s-1", "2", "", "", "", "", "", "", "")}},
      {"the candidate's system card alone, content null",
       R"({"message":{"id":3,"content":null,"system_card":{"kind":"wallet_gift","gift_id":"w-1"}}})",
       {line("wallet_gift", "w-1", "3", "", "", "", "", "", "", "")}},
      {"a null message type and plain text: no line",
       R"({"message":{"id":4,"message_type":null,"content":"wallet_gift","snapshot":"wallet_gift"}})", {}},
      {"not an object: no line", R"(["wallet_gift"])", {}},
      {"free text in an identifier's place is withheld",
       R"({"message":{"id":"hello there, my secret","content":{"kind":"wallet_gift","gift_id":{"note":"private words"},"status":"line\nbreak"}}})",
       {line("wallet_gift", "<withheld>", "<withheld>", "", "", "", "<withheld>", "", "", "")}},
  };
  for (const auto& c : cases) {
    // Names the case in any failure reported inside this loop.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(loggedFor(c.frame), c.want);
  }
}

// The same text sits in the message's text and in the content's body and note; none of it may
// appear in the one gift line.
TEST(GiftMessageDiagnostics, MessageTextNeverLogged) {
  const auto lines = loggedFor(
      R"({"type":"chat_message","message":{"id":"m","text":"PRIVATE-BODY","content":{"kind":"wallet_gift","gift_id":"g","body":"PRIVATE-BODY","note":"PRIVATE-BODY"}}})");
  // ASSERT, not EXPECT, so lines[0] is never read when nothing was logged.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].find("PRIVATE-BODY"), std::string::npos);
}

// The kind of a candidate by the merge itself, without any shortcut: the
// snapshot, the content, the content's system card and the candidate's
// system card, merged in that order, then the message type.
std::string plainKind(const json::Value& c) {
  // Each later record overwrites the earlier one key by key, so precedence runs from lowest to
  // highest: snapshot, content, the content's system card, the candidate's own system card. A null
  // kind in a later record also overwrites, which is why message_type decides in the null-kind
  // case.
  json::Value merged = giftDiagnosticRecord(c.get("snapshot"));
  const json::Value content = giftDiagnosticRecord(c.get("content"));
  // The content's system card is read from the content record, not from the raw value, so content
  // given as JSON text still contributes its card.
  for (const json::Value& r :
       {content, giftDiagnosticRecord(content.get("system_card")), giftDiagnosticRecord(c.get("system_card"))}) {
    for (const auto& m : r.members()) merged.set(m.key(), m.value);
  }
  // Merged kind first, then message_type; lowercasing makes "Subscription_GIFT" match while a
  // hyphenated kind still does not.
  return text::to_lower(giftDiagnosticString({merged.get("kind"), c.get("message_type")}));
}

// Every candidate of a frame looked at in full, none passed over early.
std::vector<desktopGiftMessageDiagnostic> plainDiagnostics(const json::Value& frame) {
  // The frame as a record: a text frame holding an object counts as that object, and a list or
  // null becomes an empty record.
  const json::Value f = giftDiagnosticRecord(&frame);
  const json::Value d = giftDiagnosticRecord(f.get("data"));
  // Candidate order is the frame, data, the frame's message, data's message, then the items of
  // each messages list; the first candidate with a given key is the one kept.
  std::vector<json::Value> candidates = {f, d};
  for (const json::Value* o : {&f, &d}) {
    if (const json::Value* m = o->get("message")) candidates.push_back(giftDiagnosticRecord(m));
  }
  for (const json::Value* o : {&f, &d}) {
    const json::Value* list = o->get("messages");
    if (list == nullptr) continue;
    // Every item becomes a candidate, even null or a number, which yields an empty record that
    // must not count as a gift.
    for (const json::Value& item : list->items()) candidates.push_back(giftDiagnosticRecord(&item));
  }
  std::vector<desktopGiftMessageDiagnostic> out;
  std::set<std::string> seen;
  // Every candidate is checked, including ones later dropped as repeats, so a wrong isGift cannot
  // hide behind the de-duplication.
  for (const json::Value& c : candidates) {
    const std::string kind = plainKind(c);
    const GiftCandidateResult r = desktopGiftMessageDiagnosticFrom(c, f, d);
    EXPECT_EQ(r.isGift, kind == "subscription_gift" || kind == "wallet_gift") << kind;
    // A repeat of kind, gift id and message id is dropped; e.g. two wallet_gift:g-5: candidates
    // give one record.
    if (!r.isGift || !seen.insert(r.record.Kind + ":" + r.record.GiftID + ":" + r.record.MessageID).second) continue;
    out.push_back(r.record);
  }
  return out;
}

// The frames cover leading white space of every kind, other leading bytes, names in other cases,
// odd kinds in each place read, non-ASCII text and plain messages beside gifts; the walk must
// return the same records, in the same order, as the full merge.
TEST(GiftMessageDiagnostics, FrameWalkFindsWhatTheFullMergeFinds) {
  // Texts that may or may not hold a record (white space of every kind
  // before it, other leading bytes), names in other cases, odd kinds in
  // every place read, non-ASCII, and plain messages beside gifts.
  const std::vector<std::string> frames = {
      R"({"type":"chat_message","message":{"uuid":"u1","content":"ok","content_type":"text"},"message_id":"u1"})",
      R"({"type":"chat_message","message":{"uuid":"u1","content":"Are we still on? {\"kind\":\"wallet_gift\"}"}})",
      R"({"message":{"id":1,"content":"\u00a0{\"kind\":\"wallet_gift\",\"gift_id\":\"nbsp\"}"}})",
      R"({"message":{"id":2,"content":"\u3000\u2003{\"kind\":\"wallet_gift\",\"gift_id\":\"wide\"}"}})",
      R"({"message":{"id":3,"content":"\u0085\t\r\n {\"kind\":\"subscription_gift\",\"gift_id\":\"nel\"}"}})",
      R"({"message":{"id":3,"snapshot":"\n\t {\"kind\":\"subscription_gift\",\"gift_id\":\"blank-first\"}"}})",
      R"({"message":{"id":4,"content":"\ufeff{\"kind\":\"wallet_gift\",\"gift_id\":\"bom\"}"}})",
      R"({"message":{"id":5,"content":"x{\"kind\":\"wallet_gift\"}","snapshot":"\u00e9{\"kind\":\"wallet_gift\"}"}})",
      R"({"message":{"id":6,"content":"{","snapshot":"{\"kind\":","system_card":" { "}})",
      R"({"message":{"id":7,"content":"","snapshot":" ","system_card":"\u00a0"}})",
      R"({"message":{"id":8,"content":["wallet_gift"],"snapshot":5,"system_card":true,"message_type":7}})",
      R"({"message":{"id":9,"content":null,"snapshot":null,"system_card":null,"message_type":null}})",
      R"({"message":{"id":10,"message_type":" Wallet_Gift ","content":"thanks"}})",
      R"({"message":{"id":11,"message_type":"wallet_g\u0131ft","content":{"kind":"WALLET_GIFT"}}})",
      R"({"message":{"id":12,"Content":{"kind":"wallet_gift"},"SNAPSHOT":{"kind":"wallet_gift"},"Message_Type":"wallet_gift","System_Card":{"kind":"wallet_gift"}}})",
      R"({"message":{"id":13,"content":{"Kind":"wallet_gift","system_card":{"KIND":"wallet_gift"}}}})",
      R"({"message":{"id":17,"content":"hi","system_card":{"kind":"wallet_gift","gift_id":"card-only"}}})",
      R"({"message":{"id":18,"system_card":" {\"kind\":\"wallet_gift\",\"gift_id\":\"card-text-only\"}"}})",
      R"({"message":{"id":14,"content":{"kind":"text","system_card":"{\"kind\":\"wallet_gift\",\"gift_id\":\"card-text\"}"}}})",
      R"({"content":{"kind":"wallet_gift","gift_id":"frame-itself"},"data":{"message":{"content":{"kind":"subscription_gift","gift_id":"in-data"}}}})",
      R"({"type":"dm_message","data":{"type":"x","message":{"id":30,"content":{"kind":"wallet_gift","gift_id":"only-in-data"}}}})",
      R"({"data":{"messages":[{"content":"hi"},{"id":31,"message_type":"wallet_gift"}]}})",
      R"({"data":"{\"messages\":[{\"uuid\":\"t1\",\"content\":{\"kind\":\"wallet_gift\",\"gift_id\":\"from-text\"}},\"plain\"]}"})",
      R"({"data":{"messages":[null,5,"{\"content\":{\"kind\":\"wallet_gift\",\"gift_id\":\"item-text\"}}",{"content":"hi"}]}})",
      R"({"messages":{"content":{"kind":"wallet_gift"}},"message":[{"content":{"kind":"wallet_gift"}}]})",
      R"({"message":"{\"id\":15,\"message_type\":\"subscription_gift\"}","data":7})",
      R"({"message":{"id":16,"snapshot":{"kind":"wallet_gift","gift_id":"dup"}},"messages":[{"id":16,"snapshot":{"kind":"wallet_gift","gift_id":"dup"}}]})",
      R"("{\"message_type\":\"wallet_gift\",\"uuid\":\"frame-as-text\"}")",
      R"(["wallet_gift"])",
      "null",
      "{}",
  };
  std::vector<json::Value> values;
  for (const std::string& text : frames) values.push_back(parsed(text));
  // Built records, whose keys may repeat: the first under a key counts.
  const auto record = [](std::initializer_list<std::pair<std::string_view, json::Value>> members) {
    // append, unlike set, keeps a repeated key, so these frames hold duplicates that json text
    // could not express after parsing.
    json::Value v = json::Value::record();
    for (const auto& [k, m] : members) v.append(k, m);
    return v;
  };
  // Message 20 has plain text before its content object and a null before its wallet_gift type,
  // and a second message follows; the walk must honour the first member under each key just as get
  // does.
  values.push_back(record({{"message", record({{"id", 20},
                                               {"content", "plain"},
                                               {"content", record({{"kind", "wallet_gift"}})},
                                               {"message_type", json::Value()},
                                               {"message_type", "wallet_gift"}})},
                           {"message", record({{"id", 21}, {"message_type", "wallet_gift"}})}}));
  // The first messages list holds an item whose first snapshot is a wallet_gift record, and a null
  // messages follows it.
  values.push_back(record({{"messages", json::Value::array({record({{"snapshot", record({{"kind", "wallet_gift"}})},
                                                                    {"snapshot", "none"}})})},
                           {"messages", json::Value()}}));
  for (const json::Value& frame : values) {
    // The frame printed back as JSON names it in any failure; "?" when it cannot be written.
    SCOPED_TRACE(json::to_json(frame).value_or("?"));
    EXPECT_EQ(desktopGiftMessageDiagnostics(frame), plainDiagnostics(frame));
  }
}

// Whatever the input, the result is an object; only an object, or a text holding exactly one
// object, gives it members.
TEST(GiftMessageDiagnostics, RecordOfAValue) {
  struct Case {
    std::string name;
    std::optional<std::string> value;  // JSON text; nullopt: absent
    std::string want;                  // the object's member keys, comma-separated
  };
  const std::vector<Case> cases = {
      {"absent", std::nullopt, ""},
      {"null", "null", ""},
      {"an object", R"({"a":1,"b":2})", "a,b"},
      {"a text holding an object", R"("{\"c\":1}")", "c"},
      {"a text holding a list", R"("[1]")", ""},
      {"a blank text", R"("  ")", ""},
      {"a text holding an object after JSON's white space", R"("\t\r\n {\"c\":1}")", "c"},
      // Trimmed, it starts as an object, but the reader takes no such text.
      {"a text holding an object after other white space", R"("\u0085\u00a0\u3000\u2003{\"c\":1}")", ""},
      {"a text holding an object after a byte-order mark", R"("\ufeff{\"c\":1}")", ""},
      {"a text holding an object after other text", R"("x{\"c\":1}")", ""},
      {"an empty text", R"("")", ""},
      {"a text that does not parse", R"("{\"c\":")", ""},
      {"a text with trailing data", R"("{\"c\":1} {}")", ""},
      {"a number", "5", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value v;
    // The absent case passes nullptr rather than a parsed null, so the two inputs stay distinct.
    if (c.value) v = parsed(*c.value);
    json::Value r = giftDiagnosticRecord(c.value ? &v : nullptr);
    // ASSERT, not EXPECT, because members() is only read when the result is an object.
    ASSERT_TRUE(r.is_object());
    std::string keys;
    // Keys joined in member order, e.g. "a,b" for {"a":1,"b":2}.
    for (const auto& m : r.members()) keys += (keys.empty() ? "" : ",") + std::string(m.key());
    EXPECT_EQ(keys, c.want);
  }
}

}  // namespace
}  // namespace tv::app
