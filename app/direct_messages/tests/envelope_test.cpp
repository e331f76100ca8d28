/*
 * Checks the direct-message envelope reader against fixed cases and against the general reading
 * steps it must agree with. Frames go through parseReceivedWSMessage, or through json::decode
 * followed by readReceivedWSMessage. The resulting envelope is written with chat::ToJSON and
 * compared with the expected JSON, either whole or as a subset. Several tests cross many forms of
 * each member into large frame sets and require the output to stay the same when a member the
 * envelope does not read, "~", is added; this ties any shortcut path to the general one. The
 * chat_message event map is checked as exact text and against a rebuild from record-shaped data,
 * and the last test runs frames through chat::DMState to see what its sink receives.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/direct_messages/envelope.h"
#include "app/shared/app_identity.h"
#include "internal/identity/account_ids.h"
#include "controllers/chat/oto.h"
#include "tests/support/json_expect.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"
#include "internal/text/text.h"

namespace tv::app {
namespace {

using tv::testing::expectSubset;
using tv::testing::parsed;
using tv::testing::written;

// envelopeString gives a text member trimmed and any other kind in its JSON form. A number keeps
// its written digits ("12.50" stays "12.50"), false gives "false" and an object its compact JSON,
// while null and a missing key both give an empty text.
TEST(DMEnvelope, EnvelopeString) {
  const json::Value obj = parsed(R"({"a":"  x ","n":12.50,"b":false,"z":null,"o":{"k":1}})");
  struct Case {
    std::string key, want;
  };
  // Each key is looked up in the one object, so every case also shows that the other members do
  // not leak into its result.
  for (const Case& c : std::vector<Case>{{"a", "x"}, {"n", "12.50"}, {"b", "false"}, {"z", ""}, {"missing", ""},
                                         {"o", R"({"k":1})"}}) {
    // The key is streamed on failure so a broken case can be named without reading the loop.
    EXPECT_EQ(envelopeString(obj, c.key), c.want) << c.key;
  }

  // Texts are trimmed as text::trim trims them, Unicode spaces and all (and
  // bytes that are not UTF-8 left as they are).
  json::Value obj2 = json::Value::object();
  // The expectation is text::trim's own result rather than a hand-written text, so this list only
  // has to cover the inputs: Unicode spaces, zero-width and byte-order marks, line and paragraph
  // separators, and lone or cut-off bytes that are not UTF-8.
  for (std::string t : {"x", "  x ", "\u00a0x\u3000", "x\u2003", "\u0085y", "\tz\n", "é", " é ", "a b", "~", "", " ",
                        "\u200bq", "q\ufeff", "\u2028", "\xff", "a\xc2", "\xa0" "b", "\xe3\x80\x80" "c", "\x7f" "d\x7f"}) {
    // The same object is reused, and set overwrites "k" each round, so only the current text is
    // read.
    obj2.set("k", json::Value(t));
    EXPECT_EQ(envelopeString(obj2, "k"), std::string(text::trim(t))) << t;
  }
}

// Table of whole frames, each checked only for the members its want names.
TEST(DMEnvelope, Parsing) {
  struct Case {
    std::string name;
    std::string frame;
    std::string want;  // subset of the written envelope; "error" when the parse fails
  };
  // Rules these cases fix: a reference at the top level wins over data's, yet a bad ID in data
  // refuses the frame even beside a good top-level one. A member and its _str twin must agree, an
  // account named twice must read alike, and zero, empty and null IDs all come out as "0". Status
  // texts with blanks read 0, and one message object becomes a one-item list. Trailing input after
  // the first value is ignored, and a null frame gives an empty envelope.
  const std::vector<Case> cases = {
      {"top level wins over data", R"({"type":" chat_message ","from":"12","data":{"from":99,"to":7}})",
       R"({"type":"chat_message","from":"12","to":"7","data":{"from":99,"to":7}})"},
      {"bad ID in data fails although the top level has none", R"({"type":"x","data":{"to":"abc"}})", "error"},
      {"bad ID in data fails although the top level has one", R"({"to":5,"data":{"to":"abc"}})", "error"},
      {"twins must agree", R"({"user_id":6,"user_id_str":"5"})", "error"},
      {"twin alone", R"({"target_id_str":"44"})", R"({"target_id":"44"})"},
      {"an account named twice", R"({"from":"12","to":"7","target_id":"12","user_id":"7"})",
       R"({"from":"12","to":"7","target_id":"12","user_id":"7"})"},
      {"an account named twice, the second time with a disagreeing twin",
       R"({"from":"12","target_id":"12","target_id_str":"13"})", "error"},
      {"an invalid account named twice", R"({"from":"abc","target_id":"abc"})", "error"},
      {"an account named as a number and as a text", R"({"from":12,"to":"12","target_id":"012"})", "error"},
      {"zero named twice", R"({"from":"0","target_id":"0","to":9})", R"({"from":"0","to":"9","target_id":"0"})"},
      {"zero and empty IDs read as none", R"({"from":0,"to":"","user_id":null,"target_id":"0"})",
       R"({"from":"0","to":"0","user_id":"0","target_id":"0"})"},
      {"statuses keep canonical accounts with present statuses", R"({"statuses":{"5":2,"6":9,"0":1,"abc":3,"07":1}})",
       R"({"statuses":{"5":2}})"},
      {"status and preference leniently", R"({"status":"3","preference":2.0,"dnd_suppress_call_ringing":"yes","dnd_suppress_message_notifications":1})",
       R"({"status":3,"dnd_suppress_call_ringing":true,"dnd_suppress_message_notifications":true})"},
      {"status text with blank is not a number", R"({"status":" 3"})", R"({"status":0})"},
      {"one message object becomes a list", R"({"messages":{"id":1,"content":"hi"}})",
       R"({"messages":[{"id":1,"content":"hi"}],"data":{"messages":{"id":1,"content":"hi"}}})"},
      {"messages list replaces data's", R"({"messages":[{"id":2}],"data":{"messages":[],"k":1}})",
       R"({"messages":[{"id":2}],"data":{"messages":[{"id":2}],"k":1}})"},
      {"empty messages list is not a list of messages", R"({"messages":[]})", R"({"messages":null,"data":{"messages":[]}})"},
      {"messages absent", R"({"type":"x"})", R"({"messages":null,"data":{},"users":null})"},
      {"message read from data itself", R"({"data":{"id":3,"content":"hi"}})",
       R"({"message":{"id":3,"content":"hi"}})"},
      {"message from data's message", R"({"data":{"message":{"id":4},"id":3}})", R"({"message":{"id":4}})"},
      {"message from data when data's message is null", R"({"data":{"message":null,"id":3}})",
       R"({"message":{"id":3}})"},
      {"top-level message wins", R"({"message":{"id":5},"data":{"message":{"id":4}}})", R"({"message":{"id":5}})"},
      {"unreadable message is no error", R"({"type":"t","message":{"created_by_id":"x","id":5}})",
       R"({"type":"t","message":{"id":0}})"},
      {"cursors from data when empty", R"({"before":"b","data":{"before":"x","next_before":"n","requested_before":3}})",
       R"({"before":"b","next_before":"n","requested_before":"3","effective_before":""})"},
      {"err from data", R"({"data":{"err":" nope "}})", R"({"err":"nope"})"},
      {"users as texts", R"({"users":[5,"6"]})", R"({"users":["5","6"]})"},
      {"users invalid", R"({"users":["x"]})", "error"},
      {"users not a list", R"({"users":"5"})", "error"},
      {"uuids trimmed, blanks dropped", R"({"uuids":[" a ","",7,"  "]})", R"({"uuids":["a","7"]})"},
      {"request and generation texts", R"({"request_id":" r1 ","generated_at":"g"})",
       R"({"request_id":"r1","generated_at":"g"})"},
      {"only the first value is read", R"({"type":"a"} {"type":"b"} garbage)", R"({"type":"a"})"},
      {"null frame is empty", "null", R"({"type":"","data":{}})"},
      {"not an object", "[1]", "error"},
      {"not JSON", "{", "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ParsedWSMessage p = parseReceivedWSMessage(c.frame);
    // For an expected failure only the presence of an error is checked, not its wording.
    if (c.want == "error") {
      EXPECT_TRUE(p.err);
      continue;
    }
    // ASSERT stops this case on an unexpected error, so expectSubset never compares a half-filled
    // envelope.
    ASSERT_FALSE(p.err) << p.err.message();
    // Subset matching passes as long as every member named in want appears with that value. In the
    // written envelope IDs are texts ("from":"12") even where the frame held numbers, and members
    // the case leaves out may hold anything.
    expectSubset(parsed(c.want), chat::ToJSON(p.msg));
  }
}

// The account references and the status read as identity::Reference and
// safeInteger read them, over every form a member may take, alone, named
// twice and beside its twin.
TEST(DMEnvelope, ReferencesAndStatusReadAsTheGeneralStepsReadThem) {
  // Each form is spliced in as raw JSON: long quoted and unquoted digit runs, padded, signed,
  // leading-zero, exponent and non-ASCII digit texts, placeholder texts, and booleans, null and
  // containers.
  const std::vector<std::string> forms = {
      R"("412345678901234567")", R"("999999999999999999")", R"("1000000000000000000")", R"("9223372036854775807")",
      R"("9223372036854775808")", R"("18446744073709551616")", R"("1")", R"("0")", R"("00")", R"("012")", R"("")",
      R"(" 12 ")", R"("12 ")", R"("-1")", R"("+1")", R"("1e3")", R"("abc")", R"("12a45678901234567")",
      R"("41234567890123456/")", R"("4123456789012345:7")", R"("4123456é901234567")", R"("１２")", R"("<nil>")",
      R"("null")", "412345678901234567", "9223372036854775807", "9223372036854775808", "1", "0", "-1", "1.0",
      "1.5", "1e3", "-0", "true", "null", "[]", "{}", "[1]",
  };
  // The order matches the From, To, UserId, TargetId vector compared below.
  const std::vector<std::string> keys = {"from", "to", "user_id", "target_id"};
  std::vector<std::string> frames;
  for (const std::string& form : forms) {
    // Per form: each key alone, the form named three times, the form beside a fixed "7", the form
    // beside its _str twin, the form as the twin of a good "to", the twin alone, the form inside
    // data, the form inside data under a good top-level "from", and the form as status and
    // preference.
    for (const std::string& key : keys) frames.push_back(R"({")" + key + R"(":)" + form + "}");
    frames.push_back(R"({"from":)" + form + R"(,"to":)" + form + R"(,"target_id":)" + form + "}");
    frames.push_back(R"({"from":)" + form + R"(,"to":"7","target_id":)" + form + R"(,"user_id":"7"})");
    frames.push_back(R"({"from":)" + form + R"(,"from_str":)" + form + "}");
    frames.push_back(R"({"to":"412345678901234567","to_str":)" + form + "}");
    frames.push_back(R"({"target_id_str":)" + form + "}");
    frames.push_back(R"({"data":{"from":)" + form + R"(,"target_id":)" + form + "}}");
    frames.push_back(R"({"from":"5","data":{"from":)" + form + "}}");
    frames.push_back(R"({"status":)" + form + R"(,"preference":)" + form + "}");
  }
  for (const std::string& frame : frames) {
    SCOPED_TRACE(frame);
    const json::Value v = parsed(frame);
    // Data may be absent or of another kind; only an object is searched for references.
    const json::Value* data = v.get("data");
    // The general steps: each reference at the top level, else in "data"; a
    // bad one anywhere refuses the frame.
    bool refused = false;
    std::vector<std::int64_t> want;
    for (const std::string& key : keys) {
      // Both levels are read for every key, even when the top one is good, because an error at
      // either level refuses the frame.
      const identity::IntResult top = identity::Reference(v, key);
      identity::IntResult inner;
      if (data != nullptr && data->is_object()) inner = identity::Reference(*data, key);
      refused = refused || top.err || inner.err;
      // The top value is kept unless it is zero, then data's is used. For
      // {"from":"5","data":{"from":"9"}} want holds 5; for {"data":{"from":"9"}} the top reads 0
      // and want holds 9.
      want.push_back(top.value != 0 ? top.value : inner.value);
    }
    ParsedWSMessage p = parseReceivedWSMessage(frame);
    // Refusals must match both ways: the envelope may neither refuse what the general steps accept
    // nor accept what they refuse.
    EXPECT_EQ(static_cast<bool>(p.err), refused) << p.err.message();
    if (refused) continue;
    // Only accepted frames reach here, so every reference equals the top-else-data value worked
    // out above.
    EXPECT_EQ((std::vector<std::int64_t>{p.msg.From, p.msg.To, p.msg.UserId, p.msg.TargetId}), want);
    // Status and preference are compared with safeInteger of the top-level member only; data's
    // members play no part in them.
    EXPECT_EQ(p.msg.Status, safeInteger(v.get("status")));
    EXPECT_EQ(p.msg.Preference, safeInteger(v.get("preference")));
  }
}

// Presence frames ("type", "user_id" and "status"), over every form of the
// three members, read the same with a member the envelope does not read.
TEST(DMEnvelope, PresenceFramesReadAsTheGeneralStepsReadThem) {
  // Type forms include padding, an empty text, non-ASCII space and non-text kinds, so the exact
  // presence type is only one case among many.
  const std::vector<std::string> types = {R"("online_status")", R"(" online_status ")", R"("")", R"("\u00e9\u3000")",
                                          "7", "null", "true", "[]", "{}"};
  const std::vector<std::string> users = {R"("412345678901234001")", R"("999999999999999999")",
                                          R"("1000000000000000000")", R"("9223372036854775808")", R"("1")", R"("0")",
                                          R"("01")", R"("")", R"(" 5 ")", R"("5x")", R"("-5")", R"("\uff15")",
                                          "412345678901234001", "5", "0", "-5", "5.0", "null", "true", "[5]", "{}"};
  // Status forms cross around large integers and include integral floats, negative zero, a quoted
  // digit and non-number kinds.
  const std::vector<std::string> statuses = {"0", "1", "2", "4", "5", "-1", "10", "999999999999999999",
                                             "9223372036854775807", "9223372036854775808", "2.0", "2e0", "-0",
                                             R"("2")", R"("")", "null", "false", "[2]", "{}"};
  std::vector<std::string> frames;
  for (const std::string& t : types) {
    for (const std::string& u : users) {
      // Each user form is tried with and without a status and in two member orders.
      frames.push_back(R"({"type":)" + t + R"(,"user_id":)" + u + R"(,"status":2})");
      frames.push_back(R"({"user_id":)" + u + R"(,"type":)" + t + "}");
    }
    for (const std::string& st : statuses) {
      frames.push_back(R"({"status":)" + st + R"(,"type":)" + t + R"(,"user_id":"5"})");
      frames.push_back(R"({"type":)" + t + R"(,"status":)" + st + "}");
    }
  }
  // Edge frames: missing members, repeated keys, a differently cased "Type", a _str twin, a user
  // ID found only in data, and the empty object.
  frames.push_back(R"({"type":"online_status"})");
  frames.push_back(R"({"user_id":"5","status":2})");
  frames.push_back(R"({"type":"online_status","user_id":"5","status":2,"status":3})");
  frames.push_back(R"({"type":"online_status","user_id":"5","user_id":"6"})");
  frames.push_back(R"({"type":"online_status","Type":"x","status":1})");
  frames.push_back(R"({"type":"online_status","user_id_str":"5","status":1})");
  frames.push_back(R"({"type":"online_status","data":{"user_id":"7"},"status":0})");
  frames.push_back(R"({})");
  // The comparison covers the error text too, so refusals must match in wording, not only in kind.
  auto read = [](const std::string& frame) {
    ParsedWSMessage p = parseReceivedWSMessage(frame);
    if (p.err) return "error: " + p.err.message();
    return written(chat::ToJSON(p.msg));
  };
  for (const std::string& frame : frames) {
    SCOPED_TRACE(frame);
    std::string general = frame;
    // "~" goes just before the closing brace, with a comma unless the frame is empty. For example,
    // {"type":"x"} becomes {"type":"x","~":0} and {} becomes {"~":0}.
    general.insert(general.size() - 1, frame == "{}" ? R"("~":0)" : R"(,"~":0)");
    // Equal outputs mean the extra member changes nothing, so a frame read by any narrower path
    // must read as the general one reads it.
    EXPECT_EQ(read(frame), read(general));
  }
}

// Direct messages in their usual frame ("type", "from", "to", "target_id"
// and a "data" holding only its "message"), over every form of those
// members, give the same envelope, data and event with a member the
// envelope does not read.
TEST(DMEnvelope, ChatMessageFramesReadAsTheGeneralStepsReadThem) {
  // The exact "chat_message" type sits among padded, empty and non-text forms.
  const std::vector<std::string> types = {R"("chat_message")", R"(" chat_message ")", R"("")", "7", "null", "{}"};
  const std::vector<std::string> ids = {R"("412345678901234567")", R"("498765432109876543")",
                                        R"("999999999999999999")", R"("1000000000000000000")",
                                        R"("9223372036854775808")", R"("7")", R"("0")", R"("07")", R"("")",
                                        R"(" 7 ")", R"("7x")", R"("-7")", R"("７")", "412345678901234567", "7",
                                        "0", "-7", "7.0", "null", "true", "[7]", "{}"};
  // Message forms include a created_by_id and its _str twin in agreeing and disagreeing pairs, a
  // numeric sender, an empty object and non-object messages.
  const std::vector<std::string> messages = {
      R"({"uuid":"5f0c6d2e-8a51-4c1b-9d3e-2b7f4a1c9e80","content":"ok","content_type":"text","created_at":"2026-12-14T16:21:12.501Z","created_by_id":"412345678901234002"})",
      R"({"uuid":" u ","content":"","created_by_id":"abc"})", R"({"message_id":"m","content":"{\"kind\":1}"})",
      R"({"created_by_id":"5","created_by_id_str":"6"})", R"({"created_by_id":"6","created_by_id_str":"5"})",
      R"({"created_by_id":"5","created_by_id_str":"5"})", R"({"created_by_id":5})",
      R"({})", "null", R"("text")", "7", "[]"};
  // Data forms: with and without its message, with an extra member, with a differently cased
  // "Message", and of non-object kinds.
  const std::vector<std::string> datas = {
      R"({"message":{"uuid":"u"}})", R"({"message":{"uuid":"u"},"from":"9"})", R"({"from":"9"})", R"({})",
      R"({"Message":{"uuid":"u"}})", "null", "[]", R"("x")"};
  std::vector<std::string> frames;
  const std::string sender = R"("412345678901234567")";
  for (const std::string& t : types) {
    // Every type form is tried with a fixed valid sender, receiver and target.
    frames.push_back(R"({"type":)" + t + R"(,"from":)" + sender + R"(,"to":"498765432109876543","target_id":)" +
                     sender + R"(,"data":{"message":{"uuid":"u"}}})");
  }
  for (const std::string& id : ids) {
    // Each ID form is tried at from and target_id together, at "to" in another member order, at
    // target_id with an empty message, and as the message's sender.
    frames.push_back(R"({"type":"chat_message","from":)" + id + R"(,"to":)" + sender + R"(,"target_id":)" + id +
                     R"(,"data":{"message":{"uuid":"u"}}})");
    frames.push_back(R"({"data":{"message":{"uuid":"u"}},"to":)" + id + R"(,"type":"chat_message","from":"7"})");
    frames.push_back(R"({"type":"chat_message","target_id":)" + id + R"(,"data":{"message":{}}})");
    // The message's sender, its text read once.
    frames.push_back(R"({"type":"chat_message","from":)" + id + R"(,"data":{"message":{"created_by_id":)" + id + "}}}");
    // The same ID form as the message's sender, this time under a fixed valid "from".
    frames.push_back(R"({"type":"chat_message","from":"7","data":{"message":{"created_by_id":)" + id + "}}}");
  }
  for (const std::string& m : messages) {
    frames.push_back(R"({"type":"chat_message","from":"5","to":"6","target_id":"5","data":{"message":)" + m + "}}");
  }
  for (const std::string& d : datas) frames.push_back(R"({"type":"chat_message","from":"5","data":)" + d + "}");
  frames.push_back(R"({"type":"chat_message","data":{"message":{"uuid":"u"}}})");
  // Repeated keys at both levels, an agreeing twin, a cased "Type" and a missing type cover the
  // remaining layouts.
  frames.push_back(R"({"type":"chat_message","from":"5","from":"6","data":{"message":{"uuid":"u"}}})");
  frames.push_back(R"({"type":"chat_message","from":"5","data":{"message":{"uuid":"u"},"message":{"uuid":"v"}}})");
  frames.push_back(R"({"type":"chat_message","from":"5","from_str":"5","data":{"message":{"uuid":"u"}}})");
  frames.push_back(R"({"type":"chat_message","from":"5","Type":"x","data":{"message":{"uuid":"u"}}})");
  frames.push_back(R"({"from":"5","to":"6","data":{"message":{"uuid":"u"}}})");
  auto read = [](const std::string& frame) {
    json::Value v;
    // Trailing input is ignored as parseReceivedWSMessage ignores it; frames that do not decode
    // give one fixed text, so they still compare equal.
    if (Error e = json::decode(frame, v, json::Trailing::kIgnore)) return std::string("undecodable");
    ParsedWSMessage p = readReceivedWSMessage(std::move(v));
    if (p.err) return "error: " + p.err.message();
    // Data is written before the event is taken, because taking the event leaves Data an empty
    // object, as the next test checks.
    std::string out = written(chat::ToJSON(p.msg)) + " data " + written(p.msg.Data);
    // All three outputs (envelope, data and event) must match, so every stage after parsing is
    // covered too.
    return out + " event " + written(takeChatMessageEvent(p.msg));
  };
  for (const std::string& frame : frames) {
    SCOPED_TRACE(frame);
    std::string general = frame;
    // Every frame here is a non-empty object, so a leading comma is always correct.
    general.insert(general.size() - 1, R"(,"~":0)");
    EXPECT_EQ(read(frame), read(general));
  }
}

// Truncated JSON, a non-object frame and an unreadable ID all fail, and none of their messages may
// contain any text taken from the frame.
TEST(DMEnvelope, ParseErrorsNeverQuoteTheFrame) {
  for (std::string frame : {R"({"token":"sekrit-abc)", R"(["sekrit-abc"])", R"({"to":"sekrit-abc"})"}) {
    ParsedWSMessage p = parseReceivedWSMessage(frame);
    ASSERT_TRUE(p.err) << frame;
    EXPECT_EQ(p.err.message().find("sekrit"), std::string::npos) << p.err.message();
  }
}

TEST(DMEnvelope, ChatMessageEventMap) {
  struct Case {
    std::string name;
    std::string frame;
    std::string want;  // the whole event, keys in byte order
  };
  // Rules in these cases: the event carries from, to and target_id as numbers, and takes uuid and
  // message_id from the message's uuid. Data's other members sit beside them, but data's own
  // "type" and "from" give way to the event's. With no uuid anywhere, the message gets an empty
  // message_id and the event has neither key.
  const std::vector<Case> cases = {
      {"data message filled in from the top-level message",
       R"({"type":"chat_message","from":7,"to":100,"message":{"uuid":"u1","content":"hi","content_type":"text"},"data":{"message":{"id":9,"content":""}}})",
       R"({"from":7,"message":{"content":"hi","content_type":"text","id":9,"message_id":"u1","uuid":"u1"},"message_id":"u1","target_id":0,"to":100,"type":"chat_message","uuid":"u1"})"},
      {"data members next to the event's own",
       R"({"type":"chat_message","from":7,"data":{"peer":5,"type":"ignored","from":7,"message":{"uuid":"m2"}}})",
       R"({"from":7,"message":{"message_id":"m2","uuid":"m2"},"message_id":"m2","peer":5,"target_id":0,"to":0,"type":"chat_message","uuid":"m2"})"},
      {"uuid from data replaces a copied message_id",
       R"({"type":"chat_message","data":{"message_id":"old","uuid":"old","message":{"uuid":"new"}}})",
       R"({"from":0,"message":{"message_id":"new","uuid":"new"},"message_id":"new","target_id":0,"to":0,"type":"chat_message","uuid":"new"})"},
      {"no uuid anywhere: empty message_id only inside the message",
       R"({"type":"chat_message","data":{"message":{"content":"x"}}})",
       R"({"from":0,"message":{"content":"x","message_id":""},"target_id":0,"to":0,"type":"chat_message"})"},
      // The message's keys around where "message_id" sorts in: before it by
      // their first byte, by more than it, or after it, non-ASCII too.
      {"message_id among keys that sort near it",
       R"({"type":"chat_message","data":{"message":{"uuid":"u","é":7,"messages":6,"message_idx":5,"message_ic":4,"message":3,"m":2,"Z":1,"":0}}})",
       R"({"from":0,"message":{"":0,"Z":1,"m":2,"message":3,"message_ic":4,"message_id":"u","message_idx":5,"messages":6,"uuid":"u","é":7},"message_id":"u","target_id":0,"to":0,"type":"chat_message","uuid":"u"})"},
      {"message_id first",
       R"({"type":"chat_message","data":{"message":{"uuid":"u","n":1}}})",
       R"({"from":0,"message":{"message_id":"u","n":1,"uuid":"u"},"message_id":"u","target_id":0,"to":0,"type":"chat_message","uuid":"u"})"},
  };
  // Written output has keys in byte order, so the wanted texts are sorted that way: "Z" before
  // "m", and "é" after "uuid".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ParsedWSMessage p = parseReceivedWSMessage(c.frame);
    ASSERT_FALSE(p.err) << p.err.message();
    // The whole text is compared, so any extra or missing key fails the case.
    EXPECT_EQ(written(receivedWSMessageEventMap(p.msg)), c.want);
  }
  // What the data's message leaves out (absent, null or blank) is filled in
  // from the parsed message; what it holds is kept, whatever its kind.
  const std::vector<Case> fills = {
      {"blank and null members filled from the parsed message",
       R"({"type":"chat_message","message":{"uuid":" u1 ","content":"hi","content_type":"text"},"data":{"message":{"uuid":null,"message_id":"","content":"  ","content_type":null}}})",
       R"({"from":0,"message":{"content":"hi","content_type":"text","message_id":"u1","uuid":" u1 "},"message_id":"u1","target_id":0,"to":0,"type":"chat_message","uuid":"u1"})"},
      {"a blank uuid filled, a present message_id kept",
       R"({"type":"chat_message","message":{"uuid":"u2"},"data":{"message":{"uuid":"  ","message_id":"m"}}})",
       R"({"from":0,"message":{"message_id":"m","uuid":"u2"},"message_id":"u2","target_id":0,"to":0,"type":"chat_message","uuid":"u2"})"},
      {"message_id from the data's uuid, trimmed",
       R"({"type":"chat_message","message":{"content":"c"},"data":{"message":{"uuid":" d ","message_id":null}}})",
       R"({"from":0,"message":{"content":"c","message_id":"d","uuid":" d "},"message_id":"d","target_id":0,"to":0,"type":"chat_message","uuid":"d"})"},
      {"uuid of another kind in its text form",
       R"({"type":"chat_message","message":{"uuid":"<nil>"},"data":{"message":{"uuid":7,"message_id":" "}}})",
       R"({"from":0,"message":{"message_id":"7","uuid":7},"message_id":"7","target_id":0,"to":0,"type":"chat_message","uuid":"7"})"},
      {"\"null\" is no message_id",
       R"({"type":"chat_message","message":{"uuid":"null"},"data":{"message":{"uuid":null}}})",
       R"({"from":0,"message":{"message_id":"","uuid":"null"},"message_id":"null","target_id":0,"to":0,"type":"chat_message","uuid":"null"})"},
      {"members of other kinds count as present",
       R"({"type":"chat_message","data":{"message":{"uuid":{"k":1},"message_id":[],"content_type":false,"content":0}}})",
       R"({"from":0,"message":{"content":0,"content_type":false,"message_id":[],"uuid":{"k":1}},"message_id":"{\"k\":1}","target_id":0,"to":0,"type":"chat_message","uuid":"{\"k\":1}"})"},
      {"\"<nil>\" kept as a message_id, but not as the event's",
       R"({"type":"chat_message","data":{"message":{"uuid":" x ","message_id":"<nil>"}}})",
       R"({"from":0,"message":{"message_id":"\u003cnil\u003e","uuid":" x "},"message_id":"x","target_id":0,"to":0,"type":"chat_message","uuid":"x"})"},
      {"members of neither are filled in",
       R"({"type":"chat_message","message":{"uuid":"p","content_type":"t","content":"c"},"data":{"message":{"k":1}}})",
       R"({"from":0,"message":{"content":"c","content_type":"t","k":1,"message_id":"p","uuid":"p"},"message_id":"p","target_id":0,"to":0,"type":"chat_message","uuid":"p"})"},
  };
  // In these cases the event's uuid and message_id are trimmed text forms while the message keeps
  // its uuid as given (" u1 " inside, "u1" outside). A numeric uuid gives "7". A uuid of "null"
  // leaves the message's message_id empty while the event still carries "null". A kept "<nil>"
  // message_id is not used for the event, which takes the trimmed uuid instead.
  for (const auto& c : fills) {
    SCOPED_TRACE(c.name);
    ParsedWSMessage p = parseReceivedWSMessage(c.frame);
    ASSERT_FALSE(p.err) << p.err.message();
    EXPECT_EQ(written(receivedWSMessageEventMap(p.msg)), c.want);
  }

  // Without a message object in data the parsed message is written out.
  ParsedWSMessage p = parseReceivedWSMessage(
      R"({"type":"chat_message","from":7,"message":{"id":3,"uuid":"u3","created_by_id":7,"content":"c"}})");
  ASSERT_FALSE(p.err);
  // With no message in data, the parsed message is written in full, filling what the frame lacked
  // with defaults: a null media, a zero timestamp text, and created_by_id as text.
  json::Value e = receivedWSMessageEventMap(p.msg);
  expectSubset(parsed(R"({"uuid":"u3","message_id":"u3","message":{"id":3,"uuid":"u3","message_id":"u3","created_by_id":"7",
                           "content":"c","media":null,"created_at":"0001-01-01T00:00:00Z"}})"),
               e);
}

// A copy of a value whose objects are records holding the same members in
// the same order: the event is then built member by member, each set in its
// place, which is what the merge of the data's members must come to.
json::Value asRecords(const json::Value& v) {
  // Arrays are copied item by item so that objects nested in them become records too; scalars come
  // back unchanged.
  if (v.is_array()) {
    json::Value out = json::Value::array();
    for (const json::Value& item : v.items()) out.push_back(asRecords(item));
    return out;
  }
  if (!v.is_object()) return v;
  // Members are appended in the object's own iteration order, keeping keys and any duplicates as
  // they are.
  json::Value out = json::Value::record();
  for (const json::Member& m : v.members()) out.append(m.key(), asRecords(m.value));
  return out;
}

TEST(DMEnvelope, ChatMessageEventTakenFromTheDataIsTheSetOneByOne) {
  // The frames span full messages, data members sorting before and after the event's keys, uuid
  // fallbacks, non-object messages, data-less frames and a null frame.
  const std::vector<std::string> frames = {
      R"({"type":"chat_message","from":"412345678901234567","to":"498765432109876543","target_id":"412345678901234567","data":{"message":{"uuid":"5f0c6d2e-8a51-4c1b-9d3e-2b7f4a1c9e80","content":"Are we on?","content_type":"text","created_at":"2026-12-14T16:21:07.118Z","created_by_id":"412345678901234567","reply_to_id":null,"attachment_ids":[]}}})",
      R"({"type":"chat_message","from":7,"data":{"a":1,"Z":2,"from":99,"id":3,"message":{"uuid":"u"},"message_id":"old","peer":5,"target":6,"target_id":8,"to":9,"tz":"x","type":"t","uuid":"old","uuid2":0,"zz":[1,{"k":null}]}})",
      R"({"type":"chat_message","data":{"message_id":"kept","uuid":"kept too","message":{"content":"no uuid"}}})",
      R"({"type":"chat_message","data":{"message":{"uuid":"<nil>","message_id":"  "}}})",
      R"({"type":"chat_message","data":{"message":{"uuid":"   ","content":""},"content":"c"}})",
      R"({"type":"chat_message","data":{"message":{"uuid":12345678901234567890}}})",
      R"({"type":"chat_message","message":{"uuid":"top","content":"hi","content_type":"text"},"data":{"message":{}}})",
      R"({"type":"chat_message","message":{"uuid":"top"},"data":{"message":null,"note":"n"}})",
      R"({"type":"chat_message","message":{"uuid":"top"},"data":{"message":"text","é":"ü","ÿ":1,"~":2}})",
      R"({"type":"chat_message","message":{"id":3,"uuid":"u3","created_by_id":7,"content":"c"}})",
      R"({"type":"chat_message","from":"7","data":{"message":{"uuid":"ü-ß","Message_ID":"m","UUID":"x"},"From":1,"message ":2,"message_":3,"messagf":4}})",
      R"({"type":"chat_message","data":{}})",
      R"({"type":"chat_message"})",
      R"(null)",
  };
  for (const std::string& frame : frames) {
    SCOPED_TRACE(frame);
    ParsedWSMessage p = parseReceivedWSMessage(frame);
    ASSERT_FALSE(p.err) << p.err.message();
    // The record-shaped copy is made from p.msg before anything is taken from it.
    chat::ReceivedWSMessage byRecords = p.msg;
    byRecords.Data = asRecords(p.msg.Data);
    // The record-built event is the reference that both other ways of building must match.
    const std::string want = written(receivedWSMessageEventMap(byRecords));
    EXPECT_EQ(written(receivedWSMessageEventMap(p.msg)), want);
    // The take runs last because it empties p.msg.Data.
    EXPECT_EQ(written(takeChatMessageEvent(p.msg)), want);
    // After the take, Data is an empty object rather than null for every frame, including the null
    // frame and those without data.
    EXPECT_TRUE(p.msg.Data.is_object() && p.msg.Data.empty());
  }
}

TEST(DMEnvelope, RealtimeConnectedPayload) {
  // Both inputs are trimmed, a trailing newline included, and this case's status comes out as
  // "connected".
  EXPECT_EQ(written(realtimeConnectedPayload(" a-1 ", " contact_snapshot\n")),
            R"({"connection_id":"a-1","reason":"contact_snapshot","status":"connected"})");
}

// Frames through the envelope reader into the direct-message state: the
// events reach the sink in order, with their account IDs as numbers.
TEST(DMEnvelope, FramesToStateEvents) {
  struct Case {
    std::string name;
    std::vector<std::string> frames;
    std::vector<std::string> events;
  };
  // In these cases online_contacts sends the user list and then a presence_snapshot with statuses
  // as numbers. A _str twin serves as the sender, and an upper-case type sends nothing. Self
  // presence fills defaults and upper-cases its type.
  const std::vector<Case> cases = {
      {"presence arrives and leaves",
       {R"({"type":"online_contacts","users_str":["7"],"statuses":{"7":"2"}})",
        R"({"type":"online_status","data":{"user_id":"7"},"status":0})"},
       {R"(online_contacts ["7"])", R"(presence_snapshot {"statuses":{"7":2},"users":["7"]})",
        R"(online_status_update {"status":0,"userId":7})"}},
      {"message from a twin ID",
       {R"({"type":"chat_message","from_str":"7","to":100,"data":{"message":{"uuid":"u"}}})"},
       {"chat_message", "chat_message_notification 7"}},
      {"case matters here", {R"({"type":"ONLINE_STATUS","user_id":7,"status":2})"}, {}},
      {"self presence", {R"({"type":"self_presence_state","status":2,"preference":"1","dnd_suppress_message_notifications":"true"})"},
       {R"(self_presence_state {"dnd_suppress_call_ringing":false,"dnd_suppress_message_notifications":true,"preference":1,"status":2,"type":"SELF_PRESENCE_STATE","updated_at":""})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh state per case, so presence seen in one case cannot carry into the next.
    chat::DMState state;
    std::vector<std::string> events;
    for (const std::string& frame : c.frames) {
      ParsedWSMessage p = parseReceivedWSMessage(frame);
      ASSERT_FALSE(p.err) << frame;
      // Frames are handled in order against the one state, so a later frame sees what earlier ones
      // left.
      state.HandleOTOWsMsgs(Context::background(), 100, p.msg, [&](std::string_view name, const json::Value& payload) {
        // chat_message payloads carry the whole record: the name is enough here.
        events.push_back(name == "chat_message" ? std::string(name) : std::string(name) + " " + written(payload));
      });
    }
    // An empty list here means the sink was never called, as for the upper-case type.
    EXPECT_EQ(events, c.events);
  }
}

}  // namespace
}  // namespace tv::app
