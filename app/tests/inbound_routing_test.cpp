// Inbound realtime frames: each frame in, the front-end events out, in order
// and with the payloads the front end receives (account IDs as texts, keys
// in byte order).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/channel_chat/channel_chat.h"
#include "app/tests/routed_app.h"
#include "internal/text/log.h"

namespace tv::app {
namespace {

using namespace std::chrono;
using testing::RecordingDesktop;
using testing::RoutedApp;

// Each case pairs a label for SCOPED_TRACE with one raw frame and the exact event lines the front
// end should record for it, in order. An empty list means the frame must produce no event at all,
// as with ping, pong or a frame without a type.
struct FrameCase {
  const char* name;
  // The frame is kept as raw text and handed to routeAndRecord as is, so the routing parses it
  // itself. That is also why the unreadable-frame test below can feed it broken JSON.
  const char* frame;
  // Each line is an event name, a space and the payload as JSON text. Keys come out sorted
  // whatever order the frame used, e.g. a frame sent as type, from, candidate is expected back as
  // candidate, from, type. The whole vector is compared, so a missing, extra or reordered event
  // fails the case.
  std::vector<std::string> events;
};

// Builds a fresh RoutedApp for every case, so state that other tests show the routing keeps
// (history requests, pin cursors, voice snapshots, the contact-snapshot flag) cannot carry from
// one case into the next. The order of cases therefore does not matter.
void runCases(const std::vector<FrameCase>& cases) {
  for (const FrameCase& c : cases) {
    // All cases run inside one TEST, so the trace label is what tells a failure's case apart in
    // the gtest output.
    SCOPED_TRACE(c.name);
    RoutedApp r;
    text::LogCapture log;
    // routeAndRecord yields the event lines emitted for this single frame. EXPECT_EQ rather than
    // ASSERT_EQ lets the remaining cases still run after a mismatch.
    EXPECT_EQ(r.routeAndRecord(c.frame), c.events);
  }
}

// --- the routing rules ----------------------------------------------------------

TEST(InboundRouting, FramesBecomeTheirEventsInOrder) {
  // Worked traces from the table. A type matches without regard to case ("Ice-Candidate",
  // "Chat_Notification"), yet the relayed payload keeps the original spelling. A source does not:
  // "Meeting_Service" falls through to channel chat. Account IDs such as actor_id 5 become "5".
  // History fills the gaps: channel_id 42 gives channel_id_str "42", " 9 " is trimmed to "9", a
  // null next_before falls back to before "x", before 5 becomes "5", and messages that are not a
  // list become []. Unread counts wrap a bare list as {"channels":[...]}, while a notification
  // snapshot unwraps data.channels into the list. A null type reads as no type.
  runCases({
      {"ping answered, nothing emitted", R"({"type":"ping"})", {}},
      {"pong only logged", R"({"type":"PONG","ts":"x"})", {}},
      {"call signalling relayed whole, type folded for matching only",
       R"({"type":"Ice-Candidate","from":7,"candidate":"c"})",
       {R"(dm_call_event {"candidate":"c","from":7,"type":"Ice-Candidate"})"}},
      {"meeting-service guild event", R"({"type":"GUILD_EVENT_CREATED","source":"meeting_service","id":3})",
       {R"(meeting_event {"id":3,"source":"meeting_service","type":"GUILD_EVENT_CREATED"})"}},
      {"guild event of another source goes to channel chat",
       R"({"type":"GUILD_EVENT_CREATED","source":"Meeting_Service","id":3})",
       {R"(channel_chat_event {"channel_id_str":"","id":3,"source":"Meeting_Service","type":"GUILD_EVENT_CREATED"})"}},
      {"guild event without source goes to channel chat", R"({"type":"GUILD_EVENT_UPDATED","guild_id":"g1"})",
       {R"(channel_chat_event {"channel_id_str":"","guild_id":"g1","type":"GUILD_EVENT_UPDATED"})"}},
      {"meeting frame of another source reaches the end of the chain", R"({"type":"MEETING_STARTED"})", {}},
      {"history with a numeric channel and no data", R"({"type":"CHANNEL_HISTORY","guild_id":"g1","channel_id":42})",
       {R"(channel_chat_history {"before":"","channel_id":42,"channel_id_str":"42","guild_id":"g1","messages":[],"next_before":"","request_id":""})"}},
      {"history cursor falls back to before",
       R"({"type":"channel_history","guild_id":7,"channel_id_str":" 9 ","data":{"messages":[{"id":1}],"before":"x","next_before":null}})",
       {R"(channel_chat_history {"before":"x","channel_id":null,"channel_id_str":"9","guild_id":"7","messages":[{"id":1}],"next_before":"x","request_id":""})"}},
      {"history whose messages are not a list",
       R"({"type":"CHANNEL_HISTORY","guild_id":"g","channel_id_str":"c","data":{"messages":{"a":1},"before":5,"next_before":"n"}})",
       {R"(channel_chat_history {"before":"5","channel_id":null,"channel_id_str":"c","guild_id":"g","messages":[],"next_before":"n","request_id":""})"}},
      {"kicked: membership, router (none), generic", R"({"type":"GUILD_KICKED","guild_id":"g1","actor_id":5})",
       {R"(guild_membership_event {"actor_id":"5","channel_id_str":"","guild_id":"g1","type":"GUILD_KICKED"})",
        R"(channel_chat_event {"actor_id":"5","channel_id_str":"","guild_id":"g1","type":"GUILD_KICKED"})"}},
      {"deleted guild", R"({"type":"guild_deleted","guild_id":"g1"})",
       {R"(guild_membership_event {"channel_id_str":"","guild_id":"g1","type":"guild_deleted"})",
        R"(channel_chat_event {"channel_id_str":"","guild_id":"g1","type":"guild_deleted"})"}},
      {"category settings reach the router",
       R"({"type":"CATEGORY_NOTIFICATION_SETTINGS","guild_id":"g1","category_id":12,"data":{"level":"all"}})",
       {R"(channel_chat_category_notification_settings {"category_id":12,"category_id_str":"12","data":{"level":"all"},"guild_id":"g1"})",
        R"(channel_chat_event {"category_id":12,"channel_id_str":"","data":{"level":"all"},"guild_id":"g1","type":"CATEGORY_NOTIFICATION_SETTINGS"})"}},
      {"unread counts: data wrapped for both events",
       R"({"type":"CHANNEL_UNREAD_COUNTS","data":[{"channel_id_str":"c","unread":2}]})",
       {R"(channel_chat_unread_counts {"channel_id_str":"","data":{"channels":[{"channel_id_str":"c","unread":2}]},"type":"CHANNEL_UNREAD_COUNTS"})",
        R"(channel_chat_event {"channel_id_str":"","data":{"channels":[{"channel_id_str":"c","unread":2}]},"type":"CHANNEL_UNREAD_COUNTS"})"}},
      {"notification snapshot: data becomes the list",
       R"({"type":"CHANNEL_NOTIFICATION_SNAPSHOT","data":{"channels":[1,2]}})",
       {R"(channel_chat_notification_snapshot {"channel_id_str":"","data":[1,2],"type":"CHANNEL_NOTIFICATION_SNAPSHOT"})",
        R"(channel_chat_event {"channel_id_str":"","data":[1,2],"type":"CHANNEL_NOTIFICATION_SNAPSHOT"})"}},
      {"error frame", R"({"type":"ERROR","message":"denied"})",
       {R"(channel_chat_error {"channel_id_str":"","message":"denied","type":"ERROR"})",
        R"(channel_chat_event {"channel_id_str":"","message":"denied","type":"ERROR"})"}},
      {"contact request", R"({"type":"contact_request_received","data":{"requester_id":9}})",
       {R"(contact_request_event {"data":{"requester_id":"9"},"type":"contact_request_received"})"}},
      {"conversation request", R"({"type":"CONVERSATION_REQUEST_CREATED","id":1})",
       {R"(conversation_request_event {"id":1,"type":"CONVERSATION_REQUEST_CREATED"})"}},
      {"direct-message preference", R"({"type":"DM_NOTIFICATION_PREFERENCE_UPDATED","peer_id":4})",
       {R"(dm_notification_preference_event {"peer_id":"4","type":"DM_NOTIFICATION_PREFERENCE_UPDATED"})"}},
      {"contact removed", R"({"type":"CONTACT_REMOVED","user_id":4})",
       {R"(contact_event {"type":"CONTACT_REMOVED","user_id":"4"})"}},
      {"direct-message unread snapshot, case folded", R"({"type":"Chat_Notification","total_unread":3})",
       {R"(dm_notification_snapshot {"total_unread":3,"type":"Chat_Notification"})"}},
      {"direct-message frame relayed whole, then the envelope", R"({"type":"chat_poll_updated","poll":{"id":1}})",
       {R"(dm_chat_event {"poll":{"id":1},"type":"chat_poll_updated"})"}},
      {"dm_ and history frames relayed whole", R"({"type":"OTO_HISTORY","messages":[]})",
       {R"(dm_chat_event {"messages":[],"type":"OTO_HISTORY"})"}},
      {"self presence goes on to the direct-message state", R"({"type":"self_presence_state","preference":2})",
       {R"(self_presence_state {"dnd_suppress_call_ringing":false,"dnd_suppress_message_notifications":false,"preference":2,"status":0,"type":"SELF_PRESENCE_STATE","updated_at":""})"}},
      {"direct message: the routing's event, then the state's", R"({"type":"chat_message","from":12,"to":7,"target_id":12,"data":{"message":{"uuid":"u1","content":"hi"}}})",
       {R"(dm_chat_event {"from":12,"message":{"content":"hi","message_id":"u1","uuid":"u1"},"message_id":"u1","target_id":12,"to":7,"type":"chat_message","uuid":"u1"})",
        R"(chat_message {"err":"","from":12,"message":{"id":0,"created_by_id":"0","contact_id":0,"uuid":"u1","content":"hi","content_type":"","is_deleted":false,"status":0,"reply_to_id":"","deleted_at":"0001-01-01T00:00:00Z","received_at":"0001-01-01T00:00:00Z","media":null,"created_at":"0001-01-01T00:00:00Z","updated_at":"0001-01-01T00:00:00Z"},"peer_id":12,"target_id":12,"to":7})",
        "chat_message_notification 12"}},
      {"an envelope that cannot be read stops after the raw relay",
       R"({"type":"chat_read","from":"12","from_str":"13"})",
       {R"(dm_chat_event {"from":"12","from_str":"13","type":"chat_read"})"}},
      {"frame without type", R"({"x":1})", {}},
      {"type null reads as no type", R"({"type":null})", {}},
  });
}

// Every frame here must yield no events and exactly one log line that starts with the parse-error
// prefix. A non-text type such as 5 or an object counts as unreadable. That differs from
// "type":null in the routing table above, which reads as a missing type and logs no parse error in
// this way.
TEST(InboundRouting, UnreadableFramesAreSkippedWithOneLogLine) {
  struct Case {
    const char* name;
    const char* frame;
  };
  // The cases cover a second JSON value after the first, stray characters after a valid object,
  // plain text, the empty string, a top-level list, a type that is a number or object, and a
  // truncated object.
  const Case cases[] = {
      {"trailing value", R"({"type":"CHANNEL_JOINED","guild_id":"g"} {"type":"x"})"},
      {"trailing garbage", R"({"type":"CHANNEL_JOINED"}x)"},
      {"not JSON", "type=CHANNEL_JOINED"},
      {"empty", ""},
      {"a list", R"([{"type":"CHANNEL_JOINED"}])"},
      {"type not a text", R"({"type":5})"},
      {"type an object", R"({"type":{"a":"b"}})"},
      {"cut short", R"({"type":"CHANNEL_JOINED")"},
  };
  // Each case gets its own RoutedApp and LogCapture, so the parse-error count below belongs to
  // that single frame only.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoutedApp r;
    text::LogCapture log;
    EXPECT_TRUE(r.routeAndRecord(c.frame).empty());
    std::size_t parseErrors = 0;
    for (const std::string& l : log.lines()) {
      // rfind with start position 0 can only match at index 0, so this is a starts-with test. A
      // parse-error message that appears later inside another line is not counted.
      if (l.rfind("❌ JSON parse error: ", 0) == 0) ++parseErrors;
      // The frame's contents never reach the log.
      EXPECT_EQ(l.find("CHANNEL_JOINED"), std::string::npos) << l;
    }
    // Exactly one is required: logging the same failure twice fails the case just as not logging
    // it does.
    EXPECT_EQ(parseErrors, 1u);
  }
}

// The type " Ping " has spaces and mixed case yet is still handled as ping, so matching trims and
// folds case before comparing. Both ping and pong produce no event; only a log line shows they
// were seen.
TEST(InboundRouting, PingAndPongAreOnlyLoggedWithoutAConnection) {
  RoutedApp r;
  text::LogCapture log;
  EXPECT_TRUE(r.routeAndRecord(R"({"type":" Ping "})").empty());
  // The attempt= value here is the same text the contact-snapshot test expects as connection_id
  // before it changes r.attempt. Only a prefix ending in "conn_id=" is checked, so whatever
  // follows it is not asserted.
  EXPECT_TRUE(log.contains("[online-ws] app ping received attempt=1700000000000000000 conn_id="));
  EXPECT_TRUE(r.routeAndRecord(R"({"type":"pong"})").empty());
  EXPECT_TRUE(log.contains("[online-ws] app pong received attempt=1700000000000000000"));
}

// Two pending requests are stored for one guild under different channels. This shows the table is
// keyed by guild and channel together, not by guild alone.
TEST(InboundRouting, HistoryRequestIdIsAnsweredOnce) {
  RoutedApp r;
  r.app->channelChat().rememberHistoryRequest("g1", "c1", "req-1");
  r.app->channelChat().rememberHistoryRequest("g1", "c2", "req-2");
  // The frame itself carries no request_id. Any request_id in the emitted event has to come from
  // the remembered table entry for g1/c1.
  const char* frame = R"({"type":"CHANNEL_HISTORY","guild_id":"g1","channel_id_str":"c1"})";
  const char* first =
      R"(channel_chat_history {"before":"","channel_id":null,"channel_id_str":"c1","guild_id":"g1","messages":[],"next_before":"","request_id":"req-1"})";
  const char* second =
      R"(channel_chat_history {"before":"","channel_id":null,"channel_id_str":"c1","guild_id":"g1","messages":[],"next_before":"","request_id":""})";
  // The first answer for g1/c1 takes "req-1" out of the table. The identical second frame
  // therefore finds nothing and emits request_id "".
  EXPECT_EQ(r.routeAndRecord(frame), std::vector<std::string>{first});
  EXPECT_EQ(r.routeAndRecord(frame), std::vector<std::string>{second});
  // A frame without a guild takes nothing out of the table.
  r.routeAndRecord(R"({"type":"CHANNEL_HISTORY","channel_id_str":"c2"})");
  // The entry for g1/c1 is already gone after the first answer, so taking it again returns "".
  EXPECT_EQ(r.app->channelChat().takeChannelHistoryRequest("g1", "c1"), "");
  // The frame without guild_id named channel c2 but did not match the g1/c2 key, so "req-2" is
  // still there.
  EXPECT_EQ(r.app->channelChat().takeChannelHistoryRequest("g1", "c2"), "req-2");
}

// The first online_contacts frame of a connection must emit realtime:connected first, with reason
// contact_snapshot and the current attempt as connection_id. Later snapshot frames on the same
// connection must not emit it again.
TEST(InboundRouting, ContactSnapshotConnectsOncePerConnection) {
  RoutedApp r;
  const std::string connected =
      R"(realtime:connected {"connection_id":"1700000000000000000","reason":"contact_snapshot","status":"connected"})";
  auto first = r.routeAndRecord(R"({"type":"online_contacts","users":[1]})");
  // ASSERT rather than EXPECT, because calling front() on an empty vector is undefined; the test
  // stops here instead.
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.front(), connected);
  // The second frame spells the type in upper case and still counts as the same kind of snapshot.
  // No line it yields may start with realtime:connected.
  for (const std::string& e : r.routeAndRecord(R"({"type":"ONLINE_CONTACTS","users":[1]})")) {
    EXPECT_EQ(e.rfind("realtime:connected", 0), std::string::npos) << e;
  }
  // The next connection starts with its own flag.
  r.contactSnapshotSeen = false;
  // Clearing the seen flag and giving a new attempt stands for a new connection. The next snapshot
  // must announce itself again, now with connection_id equal to the new attempt.
  r.attempt = "1700000000000000001";
  auto next = r.routeAndRecord(R"({"type":"online_contacts","users":[1]})");
  // Same guard as above before front() is read.
  ASSERT_FALSE(next.empty());
  EXPECT_EQ(next.front(),
            R"(realtime:connected {"connection_id":"1700000000000000001","reason":"contact_snapshot","status":"connected"})");
}

// Each unread or notification snapshot frame is kept as the latest cached copy.
// emitChannelUnreadCache re-sends that copy under an event name chosen from the copy's own type,
// and the reason argument never shows up in the event line.
TEST(InboundRouting, UnreadCacheIsStoredAndReemittedByItsType) {
  RoutedApp r;
  // Before any unread frame has arrived there is nothing cached, so emitting the cache records no
  // line.
  r.app->channelChat().emitChannelUnreadCache("ws_authenticated");
  EXPECT_TRUE(r.desktop.lines().empty()) << "nothing stored yet";

  // route does not return the events, and the desktop log keeps the lines from this frame. It is
  // cleared before the emit so that only the re-emitted line is compared.
  r.route(R"({"type":"CHANNEL_UNREAD_COUNTS","data":{"channels":[{"id":1}]}})");
  r.desktop.clear();
  r.app->channelChat().emitChannelUnreadCache("ws_authenticated");
  EXPECT_EQ(r.desktop.lines(),
            std::vector<std::string>{
                R"(channel_chat_unread_counts {"channel_id_str":"","data":{"channels":[{"id":1}]},"type":"CHANNEL_UNREAD_COUNTS"})"});

  // The stored copy does not follow later changes of the caller's frame.
  json::Value frame = json::Value::object({{"type", " channel_notification_snapshot "}, {"data", json::Value::array()}});
  // The type " channel_notification_snapshot " is padded and lower case, yet it selects
  // channel_chat_notification_snapshot. The payload keeps the type text exactly as it was set.
  r.app->channelChat().setChannelUnreadCache(frame);
  // Changing the caller's value after setChannelUnreadCache must not reach the cached copy, so the
  // emitted data stays [].
  frame.set("data", "changed");
  r.desktop.clear();
  r.app->channelChat().emitChannelUnreadCache("connect:active");
  EXPECT_EQ(r.desktop.lines(),
            std::vector<std::string>{
                R"(channel_chat_notification_snapshot {"data":[],"type":" channel_notification_snapshot "})"});

  // A cached object without any type falls back to channel_chat_unread_counts, and it is re-sent
  // as is, data 1 included.
  r.app->channelChat().setChannelUnreadCache(json::Value::object({{"data", 1}}));
  r.desktop.clear();
  r.app->channelChat().emitChannelUnreadCache("connect:reconnect");
  EXPECT_EQ(r.desktop.lines(), std::vector<std::string>{R"(channel_chat_unread_counts {"data":1})"});
}

// --- the channel chat router ---------------------------------------------------

TEST(ChannelChatRouter, RowsEmitTheirEventsBeforeTheGenericOne) {
  // Worked traces from the table. Missing channel keys give channel_id null and channel_id_str "".
  // A guild_id of 12 becomes "12" in the specific event, while the generic one keeps 12. A padded
  // channel_id " 8 " is kept, but channel_id_str is "8". A created message takes message_id from
  // data.message.id and author_id from actor_id. CHANNEL_MESSAGE, EDITED and REMOVED take
  // created_at from ts. ID lists such as mention_user_ids and fields such as pinned_by are already
  // texts in the generic event too. GUILD_MEMBER_ADDED emits invitation, member, then generic. A
  // family type without a row emits only the generic event.
  runCases({
      {"no channel keys at all", R"({"type":"CHANNEL_TYPING","guild_id":"g"})",
       {R"(channel_chat_typing {"actor_id":null,"channel_id":null,"channel_id_str":"","guild_id":"g"})",
        R"(channel_chat_event {"channel_id_str":"","guild_id":"g","type":"CHANNEL_TYPING"})"}},
      {"channel_id and channel_id_str disagree: both kept",
       R"({"type":"CHANNEL_JOINED","guild_id":"g","channel_id":5,"channel_id_str":"6"})",
       {R"(channel_chat_joined {"channel_id":5,"channel_id_str":"6","guild_id":"g"})",
        R"(channel_chat_event {"channel_id":5,"channel_id_str":"6","guild_id":"g","type":"CHANNEL_JOINED"})"}},
      {"channel left with a numeric guild", R"({"type":"CHANNEL_LEFT","guild_id":12,"channel_id":" 8 "})",
       {R"(channel_chat_left {"channel_id":" 8 ","channel_id_str":"8","guild_id":"12"})",
        R"(channel_chat_event {"channel_id":" 8 ","channel_id_str":"8","guild_id":12,"type":"CHANNEL_LEFT"})"}},
      {"created message whose ID is only inside data.message",
       R"({"type":"CHANNEL_MESSAGE_CREATED","guild_id":"g","channel_id_str":"c","actor_id":7,"data":{"message":{"id":"m1","content":"hi","mention_user_ids":[3]}}})",
       {R"(channel_chat_message_created {"actor_id":"7","channel_id":null,"channel_id_str":"c","guild_id":"g","message":{"attachment_ids":null,"attachments":null,"author_id":"7","client_msg_id":"","content":"hi","content_type":"text","created_at":"2025-03-01T12:00:00Z","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"mention_user_ids":["3"],"message_id":"m1","poll":null,"preview":null,"reactions":null,"reply_to_id":"","sender_name":"","user_image":""},"message_id":"m1"})",
        R"(channel_chat_event {"actor_id":"7","channel_id_str":"c","data":{"message":{"content":"hi","id":"m1","mention_user_ids":["3"]}},"guild_id":"g","type":"CHANNEL_MESSAGE_CREATED"})"}},
      {"CHANNEL_MESSAGE is a created message",
       R"({"type":"CHANNEL_MESSAGE","guild_id":"g","channel_id_str":"c","message_id":"m2","ts":"t0"})",
       {R"(channel_chat_message_created {"actor_id":null,"channel_id":null,"channel_id_str":"c","guild_id":"g","message":{"attachment_ids":null,"attachments":null,"author_id":null,"client_msg_id":"","content":"","content_type":"text","created_at":"t0","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"message_id":"m2","poll":null,"preview":null,"reactions":null,"reply_to_id":"","sender_name":"","user_image":""},"message_id":"m2"})",
        R"(channel_chat_event {"channel_id_str":"c","guild_id":"g","message_id":"m2","ts":"t0","type":"CHANNEL_MESSAGE"})"}},
      {"edited", R"({"type":"CHANNEL_MESSAGE_EDITED","message_id":"m","ts":"t"})",
       {R"(channel_chat_message_updated {"actor_id":null,"channel_id":null,"channel_id_str":"","guild_id":"","message":{"attachment_ids":null,"attachments":null,"author_id":null,"client_msg_id":"","content":"","content_type":"text","created_at":"t","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"message_id":"m","poll":null,"preview":null,"reactions":null,"reply_to_id":"","sender_name":"","user_image":""},"message_id":"m"})",
        R"(channel_chat_event {"channel_id_str":"","message_id":"m","ts":"t","type":"CHANNEL_MESSAGE_EDITED"})"}},
      {"removed", R"({"type":"CHANNEL_MESSAGE_REMOVED","message_id":"m","ts":"t"})",
       {R"(channel_chat_message_deleted {"actor_id":null,"channel_id":null,"channel_id_str":"","guild_id":"","message":{"attachment_ids":null,"attachments":null,"author_id":null,"client_msg_id":"","content":"","content_type":"text","created_at":"t","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"message_id":"m","poll":null,"preview":null,"reactions":null,"reply_to_id":"","sender_name":"","user_image":""},"message_id":"m"})",
        R"(channel_chat_event {"channel_id_str":"","message_id":"m","ts":"t","type":"CHANNEL_MESSAGE_REMOVED"})"}},
      {"receipt carries data as received",
       R"({"type":"CHANNEL_RECEIPT_UPDATED","guild_id":"g","channel_id_str":"c","data":[1]})",
       {R"(channel_chat_receipt_updated {"channel_id":null,"channel_id_str":"c","data":[1],"guild_id":"g","message_id":""})",
        R"(channel_chat_event {"channel_id_str":"c","data":[1],"guild_id":"g","type":"CHANNEL_RECEIPT_UPDATED"})"}},
      {"poll message ID from data.id",
       R"({"type":"CHANNEL_POLL_UPDATED","guild_id":"g","channel_id_str":"c","data":{"id":"p1"}})",
       {R"(channel_chat_poll_updated {"actor_id":null,"channel_id":null,"channel_id_str":"c","data":{"id":"p1"},"guild_id":"g","message_id":"p1"})",
        R"(channel_chat_event {"channel_id_str":"c","data":{"id":"p1"},"guild_id":"g","type":"CHANNEL_POLL_UPDATED"})"}},
      {"reaction update relays the frame", R"({"type":"CHANNEL_REACTION_UPDATED","guild_id":"g"})",
       {R"(channel_chat_reaction_updated {"channel_id_str":"","guild_id":"g","type":"CHANNEL_REACTION_UPDATED"})",
        R"(channel_chat_event {"channel_id_str":"","guild_id":"g","type":"CHANNEL_REACTION_UPDATED"})"}},
      {"pinned message carried at top level",
       R"({"type":"CHANNEL_PINNED","guild_id":"g","channel_id_str":"c","data":"x","message_id":"m9","pinned_by":4,"content":"c1"})",
       {R"(channel_chat_pinned {"actor_id":null,"channel_id":null,"channel_id_str":"c","data":{"attachment_ids":null,"attachments":null,"author_id":null,"bucket":null,"content":"c1","content_type":"text","created_at":"","edited_at":null,"message_id":"m9","pinned_at":"","pinned_by":"4","pinned_reason":"","preview":"","reply_to_id":"","snapshot_updated_at":""},"guild_id":"g","message_id":"m9","type":"CHANNEL_PINNED"})",
        R"(channel_chat_event {"channel_id_str":"c","content":"c1","data":"x","guild_id":"g","message_id":"m9","pinned_by":"4","type":"CHANNEL_PINNED"})"}},
      {"pin update without any message ID", R"({"type":"CHANNEL_PIN_UPDATED","guild_id":"g","channel_id_str":"c"})",
       {R"(channel_chat_pin_updated {"actor_id":null,"channel_id":null,"channel_id_str":"c","data":{},"guild_id":"g","message_id":"","type":"CHANNEL_PIN_UPDATED"})",
        R"(channel_chat_event {"channel_id_str":"c","guild_id":"g","type":"CHANNEL_PIN_UPDATED"})"}},
      {"unpinned: message ID written into data",
       R"({"type":"CHANNEL_UNPINNED","guild_id":"g","channel_id_str":"c","data":{"id":"m3","unpinned_by":2}})",
       {R"(channel_chat_unpinned {"actor_id":null,"channel_id":null,"channel_id_str":"c","data":{"id":"m3","message_id":"m3","unpinned_by":"2"},"guild_id":"g","message_id":"m3","type":"CHANNEL_UNPINNED"})",
        R"(channel_chat_event {"channel_id_str":"c","data":{"id":"m3","message_id":"m3","unpinned_by":"2"},"guild_id":"g","type":"CHANNEL_UNPINNED"})"}},
      {"guild notification settings: guild from data.id",
       R"({"type":"GUILD_NOTIFICATION_SETTINGS","data":{"id":"g5","level":1}})",
       {R"(channel_chat_guild_notification_settings {"data":{"id":"g5","level":1},"guild_id":"g5"})",
        R"(channel_chat_event {"channel_id_str":"","data":{"id":"g5","level":1},"type":"GUILD_NOTIFICATION_SETTINGS"})"}},
      {"channel notification settings: keys from data",
       R"({"type":"CHANNEL_NOTIFICATION_SETTINGS","data":{"guild_id":"g","channel_id":31}})",
       {R"(channel_chat_channel_notification_settings {"channel_id":31,"channel_id_str":"31","data":{"channel_id":31,"guild_id":"g"},"guild_id":"g"})",
        R"(channel_chat_event {"channel_id_str":"","data":{"channel_id":31,"guild_id":"g"},"type":"CHANNEL_NOTIFICATION_SETTINGS"})"}},
      {"member added: invitation event before member event",
       R"({"type":"GUILD_MEMBER_ADDED","guild_id":"g","actor_id":3,"data":{"id":8}})",
       {R"(guild_invitation_event {"actor_id":"3","data":{"id":8},"guild_id":"g","type":"GUILD_MEMBER_ADDED"})",
        R"(guild_member_event {"actor_id":"3","data":{"id":8},"guild_id":"g","type":"GUILD_MEMBER_ADDED"})",
        R"(channel_chat_event {"actor_id":"3","channel_id_str":"","data":{"id":8},"guild_id":"g","type":"GUILD_MEMBER_ADDED"})"}},
      {"invite received", R"({"type":"GUILD_INVITE_RECEIVED","guild_id":"g","data":{"invite_id":"i1","inviter_id":5}})",
       {R"(guild_invitation_event {"actor_id":null,"data":{"invite_id":"i1","inviter_id":"5"},"guild_id":"g","type":"GUILD_INVITE_RECEIVED"})",
        R"(channel_chat_event {"channel_id_str":"","data":{"invite_id":"i1","inviter_id":"5"},"guild_id":"g","type":"GUILD_INVITE_RECEIVED"})"}},
      {"online users: only the generic event", R"({"type":"GUILD_ONLINE_USERS","guild_id":"g","data":[1,2]})",
       {R"(channel_chat_event {"channel_id_str":"","data":[1,2],"guild_id":"g","type":"GUILD_ONLINE_USERS"})"}},
      {"online status: only the generic event",
       R"({"type":"GUILD_USER_ONLINE_STATUS","guild_id":"g","data":{"user_id":1,"status":"on"}})",
       {R"(channel_chat_event {"channel_id_str":"","data":{"status":"on","user_id":"1"},"guild_id":"g","type":"GUILD_USER_ONLINE_STATUS"})"}},
      {"user voice state", R"({"type":"USER_VOICE_STATE","guild_id":"g","data":{"muted":true}})",
       {R"(channel_chat_guild_voice_state {"data":{"muted":true},"guild_id":"g"})",
        R"(channel_chat_event {"channel_id_str":"","data":{"muted":true},"guild_id":"g","type":"USER_VOICE_STATE"})"}},
      {"a family type without a row", R"({"type":"VOICE_SOMETHING_NEW","guild_id":"g"})",
       {R"(channel_chat_event {"channel_id_str":"","guild_id":"g","type":"VOICE_SOMETHING_NEW"})"}},
  });
}

// A mismatch line is expected only for channel_id 5 against channel_id_str "6". Equal values, "6"
// against "+6", a zero channel_id, a non-numeric text or a missing text all stay silent.
TEST(ChannelChatRouter, ChannelIdMismatchIsLoggedAndTheTextWins) {
  struct Case {
    const char* frame;
    bool logged;
  };
  // Every frame uses CHANNEL_JOINED and has no guild. That is why the expected line reads
  // "guild_id=" with nothing after it.
  const Case cases[] = {
      {R"({"type":"CHANNEL_JOINED","channel_id":5,"channel_id_str":"6"})", true},
      {R"({"type":"CHANNEL_JOINED","channel_id":6,"channel_id_str":"6"})", false},
      {R"({"type":"CHANNEL_JOINED","channel_id":"6","channel_id_str":"+6"})", false},
      {R"({"type":"CHANNEL_JOINED","channel_id":0,"channel_id_str":"6"})", false},
      {R"({"type":"CHANNEL_JOINED","channel_id":5,"channel_id_str":"abc"})", false},
      {R"({"type":"CHANNEL_JOINED","channel_id":5})", false},
  };
  // A new RoutedApp and LogCapture per frame keep one case's mismatch line from satisfying the
  // next case's check.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    RoutedApp r;
    text::LogCapture log;
    r.route(c.frame);
    // The exact line fixes both the field layout and the note that the text value is the one used.
    EXPECT_EQ(log.contains("[channel-chat] channel_id mismatch type=CHANNEL_JOINED guild_id= channel_id=5 "
                           "channel_id_str=6 (using channel_id_str)"),
              c.logged);
    // The broader substring check also catches any other form of mismatch line, so the silent
    // cases cannot log one with different wording.
    EXPECT_EQ(log.contains("channel_id mismatch"), c.logged);
  }
}

// Pin pages update a per guild and channel cursor that holds the before-pinned_at, the
// before-message ID, has_more and the page mode. Each CHANNEL_PINS frame both emits the page and
// rewrites this cursor.
TEST(ChannelChatRouter, PinPagesKeepTheirCursor) {
  RoutedApp r;
  // A channel whose pins were never fetched reads as a default-constructed cursor.
  EXPECT_EQ(r.app->channelChat().getChannelPinCursor("g", "c"), channelPinCursor{});
  // The first page of a channel never fetched; has_more without both
  // cursor values ends the paging.
  auto first = r.routeAndRecord(
      R"({"type":"CHANNEL_PINS","guild_id":"g","channel_id_str":"c","data":{"pins":[{"id":"m1","pinned_by":3},{"content":"no id"}],"has_more":true,"next_before_pinned_at":"t1","next_before_message_id":"","count":"2"}})");
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(
      first[0],
      R"(channel_chat_pins {"actor_id":null,"channel_id":null,"channel_id_str":"c","data":{"count":2,"has_more":false,"next_before_message_id":"","next_before_pinned_at":"t1","page_mode":"latest","pins":[{"attachment_ids":null,"attachments":null,"author_id":null,"bucket":null,"content":"","content_type":"text","created_at":"","edited_at":null,"message_id":"m1","pinned_at":"","pinned_by":"3","pinned_reason":"","preview":"","reply_to_id":"","snapshot_updated_at":""}]},"guild_id":"g","type":"CHANNEL_PINS"})");
  // Asking with " g " finds the cursor stored under "g", so the guild key is trimmed. The page
  // mode is "latest" because no fetch had set one.
  EXPECT_EQ((r.app->channelChat().getChannelPinCursor(" g ", "c")), (channelPinCursor{"t1", "", false, "latest"}));

  // An older page asked for by the fetch operation keeps its mode.
  r.app->channelChat().updateChannelPinCursor("g", "c", "t1", "m1", true, "older");
  // has_more "yes" reads as true, and with both cursor values present paging continues. The
  // "older" mode set just before is carried into the event.
  auto older = r.routeAndRecord(
      R"({"type":"CHANNEL_PINS","guild_id":"g","channel_id_str":"c","data":{"pins":[],"has_more":"yes","next_before_pinned_at":"t0","next_before_message_id":"m0","count":7}})");
  ASSERT_EQ(older.size(), 2u);
  EXPECT_NE(older[0].find(R"("count":7,"has_more":true,"next_before_message_id":"m0","next_before_pinned_at":"t0","page_mode":"older","pins":[])"),
            std::string::npos)
      << older[0];
  // The cursor now holds this page's values, and the "older" mode is kept.
  EXPECT_EQ((r.app->channelChat().getChannelPinCursor("g", "c")), (channelPinCursor{"t0", "m0", true, "older"}));

  // A reset cursor reads as never set.
  r.app->channelChat().resetChannelPinCursor("g", "c");
  // After a reset the cursor compares equal to a default-constructed one, the same as a channel
  // never fetched.
  EXPECT_EQ(r.app->channelChat().getChannelPinCursor("g", "c"), channelPinCursor{});
}

// Per-guild voice snapshot: each voice frame emits its own event, then the guild's whole snapshot
// as channel_chat_guild_voice_state, then the generic event. The snapshot is keyed by
// channel_id_str, and joined tracks whether the guild was left.
TEST(ChannelChatRouter, GuildVoiceSnapshotFollowsTheFrames) {
  RoutedApp r;
  // Unlike runCases, all steps share one RoutedApp, because each step's expected snapshot depends
  // on what the earlier steps stored.
  struct Step {
    const char* frame;
    std::vector<std::string> events;
  };
  // Step 1: user 4 with connection_count 0 is stored with 1, and the member without user_id is
  // kept in the event but left out of the snapshot. Step 2: channel_id 1 and channel_id_str "1"
  // share key "1", the later entry "b" wins with channel_id 0, and channel 11 is gone. Step 3:
  // leaving a channel leaves the snapshot as it was. Step 4: GUILD_LEFT empties the channels and
  // sets joined false. Step 5: GUILD_JOINED sets joined true again.
  const Step steps[] = {
      {R"({"type":"VOICE_CHANNEL_STATE","guild_id":"g","channel_id":11,"data":{"members":[{"user_id":4,"connection_count":0},{"name":"nobody"}]}})",
       {R"(channel_chat_voice_channel_state {"channel_id":11,"channel_id_str":"11","data":{"channel_id":11,"channel_id_str":"11","members":[{"connection_count":0,"user_id":"4"},{"name":"nobody"}]},"guild_id":"g"})",
        R"(channel_chat_guild_voice_state {"channels":{"11":{"channel_id":11,"channel_id_str":"11","members":[{"connection_count":1,"joined_at":"","rtc_id":"","user_id":"4"}],"name":"","rtc_id":""}},"guild_id":"g","joined":true})",
        R"(channel_chat_event {"channel_id":11,"channel_id_str":"11","data":{"channel_id":11,"channel_id_str":"11","members":[{"connection_count":0,"user_id":"4"},{"name":"nobody"}]},"guild_id":"g","type":"VOICE_CHANNEL_STATE"})"}},
      {R"({"type":"GUILD_VOICE_CHANNELS","guild_id":"g","data":[{"channel_id":1,"name":"a"},{"channel_id_str":"1","name":"b"},{"name":"no id"}]})",
       {R"(channel_chat_guild_voice_channels {"data":{"channels":[{"channel_id":1,"name":"a"},{"channel_id_str":"1","name":"b"},{"name":"no id"}]},"guild_id":"g"})",
        R"(channel_chat_guild_voice_state {"channels":{"1":{"channel_id":0,"channel_id_str":"1","members":[],"name":"b","rtc_id":""}},"guild_id":"g","joined":true})",
        R"(channel_chat_event {"channel_id_str":"","data":[{"channel_id":1,"name":"a"},{"channel_id_str":"1","name":"b"},{"name":"no id"}],"guild_id":"g","type":"GUILD_VOICE_CHANNELS"})"}},
      {R"({"type":"VOICE_CHANNEL_LEFT","guild_id":"g","channel_id_str":"1"})",
       {R"(channel_chat_voice_channel_left {"channel_id":null,"channel_id_str":"1","data":{},"guild_id":"g"})",
        R"(channel_chat_guild_voice_state {"channels":{"1":{"channel_id":0,"channel_id_str":"1","members":[],"name":"b","rtc_id":""}},"guild_id":"g","joined":true})",
        R"(channel_chat_event {"channel_id_str":"1","guild_id":"g","type":"VOICE_CHANNEL_LEFT"})"}},
      {R"({"type":"GUILD_LEFT","guild_id":"g"})",
       {R"(channel_chat_guild_left {"data":{},"guild_id":"g"})",
        R"(channel_chat_guild_voice_state {"channels":{},"guild_id":"g","joined":false})",
        R"(channel_chat_event {"channel_id_str":"","guild_id":"g","type":"GUILD_LEFT"})"}},
      {R"({"type":"GUILD_JOINED","guild_id":"g","data":{"x":1}})",
       {R"(channel_chat_guild_joined {"data":{"x":1},"guild_id":"g"})",
        R"(channel_chat_guild_voice_state {"channels":{},"guild_id":"g","joined":true})",
        R"(channel_chat_event {"channel_id_str":"","data":{"x":1},"guild_id":"g","type":"GUILD_JOINED"})"}},
      // Without a guild nothing is stored or re-emitted.
      {R"({"type":"VOICE_CHANNEL_JOINED","channel_id_str":"2"})",
       {R"(channel_chat_voice_channel_joined {"channel_id":null,"channel_id_str":"2","data":{},"guild_id":""})",
        R"(channel_chat_event {"channel_id_str":"2","type":"VOICE_CHANNEL_JOINED"})"}},
  };
  // EXPECT, not ASSERT, so a wrong step still lets the later steps run and report their own
  // mismatches.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.frame);
    EXPECT_EQ(r.routeAndRecord(s.frame), s.events);
  }
  // Clearing all voice state, whatever the reason text, leaves nothing for guild g.
  r.app->channelChat().clearAllGuildVoiceState("ws_read_error");
  EXPECT_TRUE(r.app->channelChat().getGuildVoiceState("g").empty());
}

// With the user signed in as 42, a VOICE_CHANNEL_PRESENCE_UPDATED leave for 42 is checked against
// a stored leave intent for g/c. Within 3 s it is logged as matched. At 21 s, or with no intent at
// all, it is logged as UNEXPECTED, with last_source and age_ms taken from the intent or "" and 0.
// In these three cases the intent is gone afterwards. Another user's leave or the user's own join
// logs nothing and leaves the intent stored.
TEST(ChannelChatRouter, SelfLeaveConsumesOnlyTheUsersOwnIntent) {
  struct Case {
    const char* name;
    const char* data;  // the frame's data
    bool intentRecorded;
    // Added to the test clock after the intent is recorded, so it sets the age that appears as
    // age_ms. For example, seconds(3) gives age_ms=3000.
    Duration intentAge;
    const char* logLine;  // expected substring, "" for none
    bool intentLeft;      // the intent is still stored afterwards
  };
  // "Leave" in mixed case and user_id_str "42" both count as the user's own leave, so action
  // matching folds case and either ID key is accepted.
  const Case cases[] = {
      {"own leave within the window", R"({"action":"Leave","user_id":42})", true, seconds(3),
       "[voice-ws] self leave matched intent guild_id=g channel_id_str=c user_id=42 source=ui age_ms=3000 event_id=e1",
       false},
      {"own leave, intent too old", R"({"action":"leave","user_id_str":"42"})", true, seconds(21),
       "[voice-ws] self leave UNEXPECTED guild_id=g channel_id_str=c user_id=42 last_source=ui age_ms=21000 "
       "event_id=e1 actor_id=9",
       false},
      {"own leave without intent", R"({"action":"leave","user_id":42})", false, {},
       "[voice-ws] self leave UNEXPECTED guild_id=g channel_id_str=c user_id=42 last_source= age_ms=0 event_id=e1 "
       "actor_id=9",
       false},
      {"another user's leave", R"({"action":"leave","user_id":43})", true, seconds(1), "", true},
      {"own join", R"({"action":"join","user_id":42})", true, seconds(1), "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoutedApp r;
    // The signed-in user ID is what a presence update's user is compared against, which makes 42
    // "own" and 43 another user.
    r.signIn(42);
    if (c.intentRecorded) r.app->channelChat().recordVoiceLeaveIntent("g", "c", "ui");
    r.clock.advance(c.intentAge);
    // The capture starts after the intent is recorded and the clock is advanced, just before the
    // frame is routed.
    text::LogCapture log;
    std::string frame = std::string(R"({"type":"VOICE_CHANNEL_PRESENCE_UPDATED","guild_id":"g","channel_id_str":"c","event_id":"e1","actor_id":9,"data":)") +
                        c.data + "}";
    auto events = r.routeAndRecord(frame);
    // Every case gives the same three events whatever the action or user. The intent matching
    // changes only the log and the stored intent.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].rfind("channel_chat_voice_channel_presence_updated ", 0), 0u);
    EXPECT_EQ(events[1].rfind("channel_chat_guild_voice_state ", 0), 0u);
    EXPECT_EQ(events[2].rfind("channel_chat_event ", 0), 0u);
    // An empty logLine means the case expects no self-leave line of either kind.
    if (*c.logLine != '\0') {
      EXPECT_TRUE(log.contains(c.logLine)) << ::testing::PrintToString(log.lines());
    } else {
      EXPECT_FALSE(log.contains("self leave"));
    }
    // A window of a year matches any intent still stored whatever its age. matched therefore tells
    // only whether the routing left the intent in place.
    const bool left = r.app->channelChat().consumeVoiceLeaveIntent("g", "c", std::chrono::hours(24 * 365)).matched;
    EXPECT_EQ(left, c.intentLeft);
  }
}

// A created message with no guild, channel or message ID is still emitted, as its own event and
// the generic one. One log line names the three missing keys with empty values.
TEST(ChannelChatRouter, CreatedMessageWithMissingKeysIsLoggedAndStillEmitted) {
  RoutedApp r;
  text::LogCapture log;
  auto events = r.routeAndRecord(R"({"type":"CHANNEL_MESSAGE_CREATED","data":{"content":"x"}})");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].rfind("channel_chat_message_created ", 0), 0u);
  EXPECT_TRUE(log.contains(
      R"([channel-chat] emit CHANNEL_MESSAGE_CREATED missing keys guild_id="" channel_id_str="" message_id="")"));
  // The message content "x" must not appear quoted in any log line; only the keys are logged.
  for (const std::string& l : log.lines()) EXPECT_EQ(l.find("\"x\""), std::string::npos) << "message content logged";
}

}  // namespace
}  // namespace tv::app
