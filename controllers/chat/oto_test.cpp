/*
 * Drives DMState through decoded envelopes and compares the exact events, online lists and log
 * lines it produces. Recorder turns each emitted event into one "<name> <JSON>" line, so
 * expectations are plain strings in the writer's key order. runSequences gives each named sequence
 * a fresh state and each step a fresh recorder. A step's events are therefore checked alone, while
 * presence and the open peer carry over between steps. The remaining tests build envelopes by hand
 * or capture the log to check what is and is not written.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controllers/chat/identity.h"
#include "internal/json/parse.h"
#include "controllers/chat/oto.h"
#include "internal/json/write.h"
#include "internal/text/log.h"

namespace tv::chat {
namespace {

// Records each event as "<name> <payload JSON>".
struct Recorder {
  // One entry per emitted event, in emit order.
  std::vector<std::string> events;
  EventEmitter emitter() {
    return [this](std::string_view name, const json::Value& payload) {
      // A payload the writer cannot turn into JSON is recorded as "<unwritable>", so it shows up
      // as a mismatch rather than an empty text.
      events.push_back(std::string(name) + " " + json::to_json(payload).value_or("<unwritable>"));
    };
  }
};

ReceivedWSMessage envelope(std::string_view text) {
  ReceivedWSMessage m;
  // A frame that fails to decode fails the test, but the partly filled envelope is still returned
  // and applied.
  Error err = DecodeReceivedWSMessage(text, m);
  EXPECT_FALSE(err) << text << ": " << (err ? err.message() : "");
  return m;
}

constexpr std::int64_t kOwn = 100;

// One step: optionally open a conversation, then apply a frame.
struct Step {
  std::string frame;
  std::vector<std::string> events;
  // Any negative value skips SetLiveOTO; 0 is a real call that closes the open conversation.
  std::int64_t openPeer = -1;  // -1: leave the open peer as it is
};

struct Sequence {
  std::string name;
  std::vector<Step> steps;
  // Compared with OnlineContactIDs, which returns the IDs in ascending order.
  std::vector<std::int64_t> online;  // after the last step
};

void runSequences(const std::vector<Sequence>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh state per sequence, so no sequence sees another's presence or open peer.
    DMState state;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      // The trace names the step index and its frame, so a mismatch points straight at it.
      SCOPED_TRACE("step " + std::to_string(i) + ": " + s.frame);
      if (s.openPeer >= 0) state.SetLiveOTO(s.openPeer);
      Recorder rec;
      state.HandleOTOWsMsgs(Context::background(), kOwn, envelope(s.frame), rec.emitter());
      EXPECT_EQ(rec.events, s.events);
    }
    // Checked only once, after the last step.
    EXPECT_EQ(state.OnlineContactIDs(), c.online);
  }
}

// The message written for an envelope that carries none: every field at its empty value, in the
// writer's key order.
const std::string kEmptyMessage =
    R"({"id":0,"created_by_id":"0","contact_id":0,"uuid":"","content":"","content_type":"","is_deleted":false,)"
    R"("status":0,"reply_to_id":"","deleted_at":"0001-01-01T00:00:00Z","received_at":"0001-01-01T00:00:00Z",)"
    R"("media":null,"created_at":"0001-01-01T00:00:00Z","updated_at":"0001-01-01T00:00:00Z"})";

// Builds the expected "chat_message" line with keys in the order the handler appends them;
// target_id is 0 because these frames carry none.
std::string chatMessage(std::int64_t peer, std::string err, std::int64_t from, std::int64_t to) {
  return "chat_message {\"err\":\"" + err + "\",\"from\":" + std::to_string(from) + ",\"message\":" + kEmptyMessage +
         ",\"peer_id\":" + std::to_string(peer) + ",\"target_id\":0,\"to\":" + std::to_string(to) + "}";
}

TEST(DMState, ChatMessagePeersAndNotifications) {
  // With kOwn as the user, 7 writing to 100 is filed under 7, and 100 writing to 8 is filed under
  // 8. "from":"7" as a text reads as the same ID. The last sequence opens 7 and then sets 0, so
  // the second identical frame notifies.
  runSequences({
      {"from a contact, nothing open",
       {{R"({"type":"chat_message","from":7,"to":100})",
         {chatMessage(7, "", 7, 100), "chat_message_notification 7"}}},
       {}},
      {"own message from another device names the recipient",
       {{R"({"type":"chat_message","from":100,"to":8})",
         {chatMessage(8, "", 100, 8), "chat_message_notification 8"}}},
       {}},
      {"own message to the open conversation",
       {{R"({"type":"chat_message","from":100,"to":8})", {chatMessage(8, "", 100, 8)}, 8}},
       {}},
      {"message of the open conversation",
       {{R"({"type":"chat_message","from":"7","to":100})", {chatMessage(7, "", 7, 100)}, 7}},
       {}},
      {"an error text raises no notification",
       {{R"({"type":"chat_message","from":7,"to":100,"err":"blocked"})", {chatMessage(7, "blocked", 7, 100)}}},
       {}},
      {"open conversation closed again",
       {{R"({"type":"chat_message","from":7})", {chatMessage(7, "", 7, 0)}, 7},
        {R"({"type":"chat_message","from":7})", {chatMessage(7, "", 7, 0), "chat_message_notification 7"}, 0}},
       {}},
  });
}

// The "chat_message" payload is the envelope's message, account IDs and
// error as they were read: its text reads back as the same message, for
// messages with and without lists, media, set times and texts to escape.
TEST(DMState, ChatMessageTextIsThePayloadsText) {
  // Each frame's payload is decoded back and compared with the envelope it came from. The cases
  // cover IDs given as texts and as numbers, repeated IDs, extreme numbers, escapes, media lists,
  // and unset times beside set ones.
  std::vector<std::string> frames = {
      R"({"type":"chat_message","from":7,"to":100})",
      R"({"type":"chat_message","from":"412345678901234567","to":"498765432109876543","target_id":"412345678901234567","message":{"uuid":"5f0c6d2e-8a51-4c1b-9d3e-2b7f4a1c9e80","content":"Are we still on?","content_type":"text","created_at":"2026-12-14T16:21:07.118Z","created_by_id":"412345678901234567","reply_to_id":null,"attachment_ids":[]}})",
      R"({"type":"chat_message","from":100,"to":8,"err":"<b>&\u2028 \"quoted\"","message":{"id":18446744073709551615,"contact_id":-4,"status":-1,"is_deleted":true,"content":"\u0000\u001f é \ud83d\ude00","reply_to_id":"r","deleted_at":"2026-01-02T03:04:05.5+01:00","received_at":"0001-01-01T00:00:00-00:30","updated_at":"9999-12-31T23:59:59.999999999Z"}})",
      R"({"type":"chat_message","from":7,"to":100,"message":{"media":[],"uuid":"m"}})",
      R"({"type":"chat_message","from":7,"to":100,"message":{"media":[{"id":1,"url":"u","created_at":"2026-01-01T00:00:00Z"}]}})",
      R"({"type":"chat_message","from":7,"to":100,"message":{"attachment_ids":[1,2],"attachments":[{"a":[1,{"b":null}]}],"drive_ref_ids":["d"],"drive_refs":[{"x":1.50}],"reactions":[{"reaction_key":"+1","count":2}]}})",
      R"({"type":"chat_message","from":7,"to":100,"message":{"created_at":"0000-01-01T00:00:00Z","updated_at":"1970-01-01T00:00:00.000000001Z"}})",
      // The account IDs, each written once however often it is named.
      R"({"type":"chat_message","from":"412345678901234567","to":"412345678901234567","target_id":"412345678901234567"})",
      R"({"type":"chat_message","from":7,"to":8,"target_id":9,"message":{"created_by_id":7,"contact_id":8}})",
      R"({"type":"chat_message","from":7,"to":8,"target_id":9,"message":{"created_by_id":5}})",
      R"({"type":"chat_message","from":7,"to":8,"target_id":8,"message":{"created_by_id":8}})",
      R"({"type":"chat_message","from":100,"to":8,"target_id":9})",
      R"({"type":"chat_message","from":9223372036854775807,"to":100,"target_id":1})",
      R"({"type":"chat_message","from":0,"to":0,"target_id":"999999999999999999"})",
      // Each unset time and empty text beside set ones.
      R"({"type":"chat_message","from":7,"to":100,"message":{"received_at":"2026-01-02T03:04:05Z","reply_to_id":""}})",
      R"({"type":"chat_message","from":7,"to":100,"message":{"deleted_at":"2026-01-02T03:04:05Z","uuid":"","content":"x"}})",
      R"({"type":"chat_message","from":7,"to":100,"err":" ","message":{"created_at":"0001-01-01T00:00:00Z","updated_at":"0001-01-01T00:00:00+01:00"}})",
  };
  // Texts with every byte escaped, in the message and in the envelope's error.
  std::string escaped;
  // 700 repetitions of an escaped control byte and an escaped quote: 5,600 characters of source
  // per text, each repetition decoding to two bytes.
  for (int i = 0; i < 700; ++i) escaped += "\\u0001\\\"";
  frames.push_back(R"({"type":"chat_message","from":7,"to":100,"err":")" + escaped + R"(","message":{"content":")" +
                   escaped + R"(","uuid":")" + escaped + R"(","reply_to_id":")" + escaped + R"("}})");
  for (const std::string& frame : frames) {
    SCOPED_TRACE(frame);
    const ReceivedWSMessage msg = envelope(frame);
    DMState state;
    Recorder rec;
    state.HandleOTOWsMsgs(Context::background(), kOwn, msg, rec.emitter());
    // The chat_message event always comes first; a notification may follow it.
    ASSERT_FALSE(rec.events.empty());
    const std::string prefix = "chat_message ";
    ASSERT_EQ(rec.events[0].substr(0, prefix.size()), prefix);
    json::Value payload;
    // decode returns an error value, so false means the text parsed.
    ASSERT_FALSE(json::decode(rec.events[0].substr(prefix.size()), payload));
    ContactMessage back;
    // The payload's message is read again and both sides are rewritten, so the check compares
    // content rather than formatting.
    ASSERT_FALSE(ReadContactMessage(*payload.get("message"), back));
    EXPECT_EQ(json::to_json(ToJSON(back)), json::to_json(ToJSON(msg.Message)));
    // The error text and the three IDs must come back exactly; IDs are compared as decimal JSON
    // numbers, never as quoted texts.
    EXPECT_EQ(payload.get("err")->as_string(), std::optional<std::string_view>(msg.Err));
    EXPECT_EQ(json::to_json(*payload.get("from")), std::to_string(msg.From));
    EXPECT_EQ(json::to_json(*payload.get("to")), std::to_string(msg.To));
    EXPECT_EQ(json::to_json(*payload.get("target_id")), std::to_string(msg.TargetId));
    // Mirrors the handler's rule: the recipient when the sender is kOwn, the sender otherwise.
    EXPECT_EQ(json::to_json(*payload.get("peer_id")), std::to_string(msg.From == kOwn ? msg.To : msg.From));
  }
}

TEST(DMState, PresenceTransitions) {
  // Covers the event rules of online_status. An unchanged status emits nothing, and offline for an
  // unknown contact emits nothing. 5 or -1 leave contact 5 present. A frame without user_id stores
  // contact 0. A snapshot drops contacts it does not list.
  runSequences({
      {"online, repeat, offline",
       {{R"({"type":"online_status","user_id":5,"status":2})", {R"(online_status_update {"status":2,"userId":5})"}},
        {R"({"type":"online_status","user_id":5,"status":2})", {}},
        {R"({"type":"online_status","user_id":5,"status":3})", {R"(online_status_update {"status":3,"userId":5})"}},
        {R"({"type":"online_status","user_id":5,"status":0})", {R"(online_status_update {"status":0,"userId":5})"}}},
       {}},
      {"offline for an unknown contact",
       {{R"({"type":"online_status","user_id":5,"status":0})", {}}},
       {}},
      {"statuses out of range change nothing",
       {{R"({"type":"online_status","user_id":5,"status":1})", {R"(online_status_update {"status":1,"userId":5})"}},
        {R"({"type":"online_status","user_id":5,"status":5})", {}},
        {R"({"type":"online_status","user_id":5,"status":-1})", {}}},
       {5}},
      {"no user_id stores 0",
       {{R"({"type":"online_status","status":1})", {R"(online_status_update {"status":1,"userId":0})"}}},
       {0}},
      {"snapshot replaces the tables",
       {{R"({"type":"online_status","user_id":4,"status":2})", {R"(online_status_update {"status":2,"userId":4})"}},
        {R"({"type":"online_contacts","users":["9","7"],"statuses":{"9":3}})",
         {R"(online_contacts ["9","7"])", R"(presence_snapshot {"statuses":{"9":3},"users":["9","7"]})"}},
        // 7 was stored with status 1, so a status 1 for it is no change.
        {R"({"type":"online_status","user_id":7,"status":1})", {}},
        {R"({"type":"online_status","user_id":9,"status":3})", {}}},
       {7, 9}},
      {"snapshot without users empties the tables and sends null",
       {{R"({"type":"online_status","user_id":4,"status":2})", {R"(online_status_update {"status":2,"userId":4})"}},
        {R"({"type":"online_contacts"})", {"online_contacts null", R"(presence_snapshot {"statuses":null,"users":null})"}}},
       {}},
      {"snapshot with an empty list",
       {{R"({"type":"online_contacts","users":[]})", {"online_contacts []", R"(presence_snapshot {"statuses":null,"users":[]})"}}},
       {}},
      {"arrival order does not matter",
       {{R"({"type":"online_status","user_id":30,"status":1})", {R"(online_status_update {"status":1,"userId":30})"}},
        {R"({"type":"online_status","user_id":4,"status":4})", {R"(online_status_update {"status":4,"userId":4})"}},
        {R"({"type":"online_status","user_id":12,"status":1})", {R"(online_status_update {"status":1,"userId":12})"}}},
       {4, 12, 30}},
  });
}

TEST(DMState, SnapshotStatusesAndInvalidTexts) {
  DMState state;
  ReceivedWSMessage m;
  m.Type = "online_contacts";
  m.Users = std::vector<std::string>{"7", "x", "9", "11"};
  // 11 has status 9, outside 1 to 4, so it is stored as 1 while the snapshot payload still shows
  // 9; "x" is no ID and is skipped in the tables only.
  m.Statuses = std::map<std::string, std::int64_t>{{"9", 3}, {"11", 9}};
  Recorder rec;
  state.HandleOTOWsMsgs(Context::background(), kOwn, m, rec.emitter());
  EXPECT_EQ(rec.events, (std::vector<std::string>{R"(online_contacts ["7","x","9","11"])",
                                                  R"(presence_snapshot {"statuses":{"11":9,"9":3},"users":["7","x","9","11"]})"}));
  EXPECT_EQ(state.OnlineContactIDs(), (std::vector<std::int64_t>{7, 9, 11}));
  EXPECT_EQ(state.presenceStatus(7), 1);
  EXPECT_EQ(state.presenceStatus(9), 3);
  EXPECT_EQ(state.presenceStatus(11), 1);
}

TEST(DMState, HistoryPages) {
  // The full message written for a page entry that gives only "id":4, with every other field at
  // its empty value.
  const std::string msg4 = R"({"id":4,"created_by_id":"0","contact_id":0,"uuid":"","content":"","content_type":"",)"
                           R"("is_deleted":false,"status":0,"reply_to_id":"","deleted_at":"0001-01-01T00:00:00Z",)"
                           R"("received_at":"0001-01-01T00:00:00Z","media":null,"created_at":"0001-01-01T00:00:00Z",)"
                           R"("updated_at":"0001-01-01T00:00:00Z"})";
  // Cursor order: the envelope's next_before, then its before, then the data's next_before and
  // before, where a data text counts even when empty. Messages are null when no list is given or
  // when an entry cannot be read.
  runSequences({
      {"parsed messages and top-level cursor",
       {{R"({"type":"oto_history","target_id":5,"messages":[{"id":4}],"next_before":"c2","before":"c1"})",
         {R"(oto_history {"messages":[)" + msg4 + R"(],"next_before":"c2","target_id":5})"}}},
       {}},
      {"before when next_before is empty",
       {{R"({"type":"oto_history","before":"c1"})", {R"(oto_history {"messages":null,"next_before":"c1","target_id":0})"}}},
       {}},
      {"data messages read again; empty list stays a list",
       {{R"({"type":"oto_history","data":{"messages":[]}})", {R"(oto_history {"messages":[],"next_before":"","target_id":0})"}}},
       {}},
      {"data messages list",
       {{R"({"type":"oto_history","data":{"messages":[{"id":4}]}})",
         {R"(oto_history {"messages":[)" + msg4 + R"(],"next_before":"","target_id":0})"}}},
       {}},
      {"unreadable data messages give no list",
       {{R"({"type":"oto_history","data":{"messages":[{"created_by_id":"x"}]}})",
         {R"(oto_history {"messages":null,"next_before":"","target_id":0})"}}},
       {}},
      {"data before empty text",
       {{R"({"type":"oto_history","data":{"before":""}})", {R"(oto_history {"messages":null,"next_before":"","target_id":0})"}}},
       {}},
      {"data next_before a number falls to before",
       {{R"({"type":"oto_history","data":{"next_before":5,"before":"b"}})",
         {R"(oto_history {"messages":null,"next_before":"b","target_id":0})"}}},
       {}},
      {"data next_before empty text wins over before",
       {{R"({"type":"oto_history","data":{"next_before":"","before":"b"}})",
         {R"(oto_history {"messages":null,"next_before":"","target_id":0})"}}},
       {}},
  });
}

TEST(DMState, RecordEventsAndSelfPresence) {
  DMState state;
  struct Case {
    std::string frame;
    std::string name;  // the one event expected; "" for none
  };
  // One state serves all cases. The record types pass the envelope through unchanged, and type
  // matching is exact, so "Chat_Read", unknown types and empty types emit nothing.
  const std::vector<Case> cases = {
      {R"({"type":"chat_read","target_id":3})", "chat_read"},
      {R"({"type":"chat_delete","uuids":["u1"]})", "chat_message_delete"},
      {R"({"type":"chat_message_delete","uuids":["u1"]})", "chat_message_delete"},
      {R"({"type":"chat_mark_read","target_id":3})", "chat_mark_read"},
      {R"({"type":"Chat_Read"})", ""},
      {R"({"type":"something_else"})", ""},
      {R"({"type":""})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    Recorder rec;
    const ReceivedWSMessage m = envelope(c.frame);
    state.HandleOTOWsMsgs(Context::background(), kOwn, m, rec.emitter());
    // An empty name means the frame must raise no event at all.
    if (c.name.empty()) {
      EXPECT_TRUE(rec.events.empty());
    } else {
      // The envelope record itself, written by its own keys.
      EXPECT_EQ(rec.events, std::vector<std::string>{c.name + " " + json::to_json(ToJSON(m)).value_or("")});
    }
  }

  // Both spellings give the same payload, with the upper-case type and
  // DNDSuppressMessageNotifications at its default, false.
  for (std::string type : {"SELF_PRESENCE_STATE", "self_presence_state"}) {
    Recorder rec;
    ReceivedWSMessage m;
    m.Type = type;
    m.Status = 2;
    m.Preference = 3;
    m.DNDSuppressCallRinging = true;
    m.UpdatedAt = "2026-01-01T00:00:00Z";
    state.HandleOTOWsMsgs(Context::background(), kOwn, m, rec.emitter());
    EXPECT_EQ(rec.events, std::vector<std::string>{
                              R"(self_presence_state {"dnd_suppress_call_ringing":true,"dnd_suppress_message_notifications":false,)"
                              R"("preference":3,"status":2,"type":"SELF_PRESENCE_STATE","updated_at":"2026-01-01T00:00:00Z"})"});
  }
}

TEST(DMState, ReadReceiptLogsCountNotContents) {
  // Collects the log lines written while it is alive, so their text can be checked.
  text::LogCapture logs;
  DMState state;
  state.SetLiveOTO(3);
  Recorder rec;
  state.HandleOTOWsMsgs(Context::background(), kOwn,
                        envelope(R"({"type":"chat_read","target_id":3,"messages":[{"content":"secret words"},{"id":2}]})"),
                        rec.emitter());
  // The first line reads " false" because the receipt's target, 3, is the open conversation; the
  // second line gives only the count of the two messages.
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{" false", "msg.Messages count=2"}));
  EXPECT_FALSE(logs.contains("secret words"));
}

TEST(DMState, HistoryLogLine) {
  text::LogCapture logs;
  DMState state;
  Recorder rec;
  state.HandleOTOWsMsgs(Context::background(), kOwn,
                        envelope(R"({"type":"oto_history","target_id":5,"messages":[{"content":"private"}],"next_before":"c\"1"})"),
                        rec.emitter());
  // %q writes the cursor in quotes with its inner quote escaped; the count is 1 and the content
  // never appears.
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{R"([oto-history] received target_id=5 count=1 next_before="c\"1")"}));
}

TEST(DMState, WithoutEmitterStateStillChanges) {
  DMState state;
  // An empty std::function means no emitter: emitTo skips the event, yet the presence change still
  // takes place.
  state.HandleOTOWsMsgs(Context::background(), kOwn, envelope(R"({"type":"online_status","user_id":5,"status":2})"), {});
  EXPECT_EQ(state.OnlineContactIDs(), std::vector<std::int64_t>{5});
}

TEST(DMState, ResetForgetsEverything) {
  DMState state;
  Recorder rec;
  state.SetLiveOTO(7);
  state.HandleOTOWsMsgs(Context::background(), kOwn, envelope(R"({"type":"online_contacts","users":["7"]})"),
                        rec.emitter());
  // After the reset the open peer is 0, so a message from 7 raises a notification again.
  state.ResetSessionState();
  EXPECT_TRUE(state.OnlineContactIDs().empty());
  EXPECT_EQ(state.presenceStatus(7), 0);
  rec.events.clear();
  state.HandleOTOWsMsgs(Context::background(), kOwn, envelope(R"({"type":"chat_message","from":7})"), rec.emitter());
  ASSERT_EQ(rec.events.size(), 2u);  // 7 is no longer the open conversation
  // The first event is the chat_message itself, and the notification follows it.
  EXPECT_EQ(rec.events[1], "chat_message_notification 7");
}

}  // namespace
}  // namespace tv::chat
