// Channel messages and typing frames, in the shapes and odd forms the service
// sends, become exactly these events, notifications and log lines, in this
// order. Their routing is tuned for speed; this table holds it to the bytes
// of the plain routing. The events are recorded as emitted (before the
// front end's rewrite, which would drop a payload with an unreadable account
// ID and so hide it).
#include <gtest/gtest.h>

#include <chrono>
#include <span>
#include <string>
#include <vector>

#include "app/channel_chat/channel_chat.h"
#include "app/channel_chat/tests/frame_recording.h"
#include "app/realtime/frame_routes.h"
#include "app/shared/emitter.h"
#include "internal/json/write.h"
#include "internal/text/log.h"

namespace tv::app {
namespace {

using namespace std::chrono;

// One row of the table: a frame as it arrives and every line routing it must leave behind, in
// emission order. A created or plain CHANNEL_MESSAGE frame yields any log lines, one notify line,
// a channel_chat_message_created event and then channel_chat_event. Edits and updates give
// channel_chat_message_updated, deletes and removals give channel_chat_message_deleted, and typing
// gives channel_chat_typing, each followed by channel_chat_event, which ends every row. The
// stopped-typing row expects only the generic event, so no specific handler claimed that frame.
struct Case {
  // Label for the row, handed to SCOPED_TRACE so a failing comparison names its row; the reverse
  // pass prefixes it with "again: " to tell the passes apart. The test runs with repeated names,
  // but a repeated name makes a failure report ambiguous, so a new row should get its own. The
  // names state the odd form each frame takes, which the expected lines alone rarely show.
  const char* name;
  const char* frame;
  // Events as "name payload", the message notification as "notify: ...",
  // log lines as "log: line".
  std::vector<std::string> lines;
};

// Everything one frame gives, in the order it was made.
std::vector<std::string> routeFrame(std::string_view frame) {
  // Collects, in the order they occur, the events sent through its emitter, the notify lines the
  // link below adds with note, and log lines, which the table writes as "log: ...". A new
  // recording per call keeps one frame's lines out of another frame's result, so any leak the two
  // passes catch comes from state outside these locals. On a create row the table expects a
  // "missing keys" line whenever the resolved guild_id, channel_id_str or message_id is empty,
  // with all three printed quoted. The update row with an empty guild_id has no such line.
  FrameRecording rec;
  // Supplies created_at for every message payload whose frame gives no usable one. The expected
  // stamp is this instant in whole seconds with a Z suffix, the 250 ms dropped, while a given
  // created_at keeps its nanoseconds. Other fallbacks also show in the rows. A missing created_at
  // takes the frame's ts first. A null or placeholder sender_name gives way to display_name,
  // username, the frame's own sender_name, or the first- and last-name keys joined by a space. An
  // empty avatar_url is passed over for sender_image.
  FakeClock clock{sys_days{year{2025} / 3 / 1} + hours(12) + milliseconds(250)};
  // Nothing else of the services is reached by these frames.
  const AreaServices services{rec.emitter(), clock, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
  // ChannelChat reaches outward through three callbacks here, and only the first, seen in the
  // table as notify lines, records anything. Per the rows it fires for created and plain
  // CHANNEL_MESSAGE frames, after any log lines and before the events, and never for edits,
  // updates, deletes, removals or typing. Its message is built from data.message when that is a
  // non-empty object, otherwise from data itself: an empty message object, or a text under
  // message, falls back to data's keys. When data is not an object, every field takes its default.
  ChannelChat chat(services, ChannelChatLinks{
                                 [&](std::string_view guild, std::string_view channel, const json::Value* actor,
                                     std::string_view messageID, const json::Value& message) {
                                   // Writes guild|channel|actor|message ID|message so one string
                                   // holds every argument. FrameRecording::text shows a frame
                                   // without actor_id as "-" and a JSON null actor as null. Text
                                   // actors keep their quotes and padding (" 5 ") and numbers
                                   // print bare, so the actor arrives untrimmed, unlike guild and
                                   // channel. The message ID is the frame's message_id, trimmed,
                                   // unless it is empty or a placeholder. The message's own IDs
                                   // are tried next, with uuid last: the row whose message_id and
                                   // id are both null gives u-1.
                                   rec.note("notify: " + std::string(guild) + "|" + std::string(channel) + "|" +
                                            FrameRecording::text(actor) + "|" + std::string(messageID) + "|" +
                                            FrameRecording::text(&message));
                                 },
                                 [](std::string_view, const json::Value&, const json::Value&) {},
                                 [](std::string_view, json::Value&) {}});
  // A fresh routing table per frame, so nothing registered while handling one row lingers into the
  // next. With the new ChannelChat, recording and clock also made per call, anything one frame
  // could pass to another would have to live outside these locals. The only rules added to it in
  // this function are the ones ChannelChat adds on the next line.
  FrameRoutes routes;
  // ChannelChat registers the frame types it handles. Per the rows, type matching ignores case and
  // surrounding spaces, a trailing non-breaking space included. The spelling with a dotless ı is
  // taken as typing, which fits comparing upper-cased text, since ı upper-cases to I. Only exact
  // members of the family are claimed: CHANNEL_TYPING_STOPPED gets no typing event, only the
  // generic one. The generic channel_chat_event keeps the original type text, its case and padding
  // included.
  chat.addFrameRules(routes);
  // Kept as a named local, like conn and seen, so it stays alive for the whole route call whatever
  // OnlineWSFrame keeps of it. No expected line shows this value, so none of the rows depends on
  // it.
  std::string attempt = "1";
  // Left default-constructed. The rows expect only events, notify lines and log lines, and none of
  // them records anything about a connection.
  WSConnectionPtr conn;
  // Set before routing and passed into the frame. No expected line reflects it and the test never
  // reads it after route returns, so its value after routing is not checked.
  bool seen = true;
  // One routing pass over the raw text. Per the rows, the channel is resolved before anything is
  // emitted: a non-placeholder channel_id_str is trimmed and used. Otherwise channel_id is written
  // as text, so 17 gives "17", while a non-text channel_id_str such as true also becomes text and
  // JSON null gives an empty string. When both are given and differ after trimming, a mismatch
  // line naming both comes first and channel_id_str wins. " c " against "  c  " logs nothing, and
  // neither does the <nil> and null pair.
  routes.route(OnlineWSFrame{frame, false, attempt, conn, seen});
  return rec.take();
}

// Built once, on the first call, as a function-local static, and shared by both passes of the
// test; the language runs that initialization once, even with concurrent callers. The rows are
// roughly grouped. Created messages in common and odd shapes come first, then edit, update, delete
// and remove, plain CHANNEL_MESSAGE, and typing in its variants. Last comes a run of long message
// IDs given at the frame level, inside the message, trimmed, twice, or beside a placeholder.
const std::vector<Case>& cases() {
  // Every message payload below has the same core keys, whatever the input: attachment_ids,
  // attachments, author_id, client_msg_id, content, content_type (text when absent or null),
  // created_at, deleted_at, drive_ref_ids, drive_refs, edited_at, message_id, poll, preview,
  // reactions, reply_to_id, sender_name and user_image. Absent ones appear as null or empty text.
  // Mention keys, mention_here and poll are copied when present, while near names such as
  // mention_, mentions_strx, ID and Content are dropped. Text fields are trimmed and non-text
  // values become their JSON text, so 3.25 gives "3.25".
  static const std::vector<Case> table = {
      {"a busy channel's message",
       R"({"type":"CHANNEL_MESSAGE_CREATED","guild_id":"301234567890123456","channel_id":"301234567890123999","channel_id_str":"301234567890123999","actor_id":"412345678901234567","message_id":"9b2e4c71-0f3a-4d8e-a5b6-7c1d2e3f4a5b","ts":"2026-12-14T16:21:09.004Z","data":{"message":{"id":"9b2e4c71-0f3a-4d8e-a5b6-7c1d2e3f4a5b","author_id":"412345678901234567","sender_name":"Mara Lindqvist","user_image":"https://cdn.example.com/avatars/4123.png","content":"@Jonas @Priya the build is green again, please rebase before merging","content_type":"text","created_at":"2026-12-14T16:21:09.004Z","mention_user_ids":["412345678901234001","412345678901234002"],"mentions":[{"user_id":"412345678901234001","display":"Jonas"},{"user_id":"412345678901234002","display":"Priya"}],"mention_everyone":false,"reactions":[],"attachment_ids":[]}}})",
       {R"(notify: 301234567890123456|301234567890123999|"412345678901234567"|9b2e4c71-0f3a-4d8e-a5b6-7c1d2e3f4a5b|{"attachment_ids":[],"attachments":null,"author_id":"412345678901234567","client_msg_id":"","content":"@Jonas @Priya the build is green again, please rebase before merging","content_type":"text","created_at":"2026-12-14T16:21:09.004Z","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"mention_everyone":false,"mention_user_ids":["412345678901234001","412345678901234002"],"mentions":[{"display":"Jonas","user_id":"412345678901234001"},{"display":"Priya","user_id":"412345678901234002"}],"message_id":"9b2e4c71-0f3a-4d8e-a5b6-7c1d2e3f4a5b","poll":null,"preview":null,"reactions":[],"reply_to_id":"","sender_name":"Mara Lindqvist","user_image":"https://cdn.example.com/avatars/4123.png"})",
        R"(channel_chat_message_created {"actor_id":"412345678901234567","channel_id":"301234567890123999","channel_id_str":"301234567890123999","guild_id":"301234567890123456","message":{"attachment_ids":[],"attachments":null,"author_id":"412345678901234567","client_msg_id":"","content":"@Jonas @Priya the build is green again, please rebase before merging","content_type":"text","created_at":"2026-12-14T16:21:09.004Z","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"mention_everyone":false,"mention_user_ids":["412345678901234001","412345678901234002"],"mentions":[{"display":"Jonas","user_id":"412345678901234001"},{"display":"Priya","user_id":"412345678901234002"}],"message_id":"9b2e4c71-0f3a-4d8e-a5b6-7c1d2e3f4a5b","poll":null,"preview":null,"reactions":[],"reply_to_id":"","sender_name":"Mara Lindqvist","user_image":"https://cdn.example.com/avatars/4123.png"},"message_id":"9b2e4c71-0f3a-4d8e-a5b6-7c1d2e3f4a5b"})",
        R"(channel_chat_event {"actor_id":"412345678901234567","channel_id":"301234567890123999","channel_id_str":"301234567890123999","data":{"message":{"attachment_ids":[],"author_id":"412345678901234567","content":"@Jonas @Priya the build is green again, please rebase before merging","content_type":"text","created_at":"2026-12-14T16:21:09.004Z","id":"9b2e4c71-0f3a-4d8e-a5b6-7c1d2e3f4a5b","mention_everyone":false,"mention_user_ids":["412345678901234001","412345678901234002"],"mentions":[{"display":"Jonas","user_id":"412345678901234001"},{"display":"Priya","user_id":"412345678901234002"}],"reactions":[],"sender_name":"Mara Lindqvist","user_image":"https://cdn.example.com/avatars/4123.png"}},"guild_id":"301234567890123456","message_id":"9b2e4c71-0f3a-4d8e-a5b6-7c1d2e3f4a5b","ts":"2026-12-14T16:21:09.004Z","type":"CHANNEL_MESSAGE_CREATED"})"}},
      {"lower-case type, padded",
       R"({"type":" channel_message_created ","guild_id":" g1 ","channel_id_str":" 17 ","channel_id":17,"actor_id":" 5 ","data":{"message":{"id":" m1 ","content":"  spaced  ","content_type":" markdown ","created_at":" 2026-01-02T03:04:05Z ","user_image":" i.png ","sender_name":" \u00a0Ann\u00a0 "}}})",
       {R"(notify: g1|17|" 5 "|m1|{"attachment_ids":null,"attachments":null,"author_id":"5","client_msg_id":"","content":"spaced","content_type":"markdown","created_at":"2026-01-02T03:04:05Z","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"message_id":"m1","poll":null,"preview":null,"reactions":null,"reply_to_id":"","sender_name":"Ann","user_image":"i.png"})",
        R"(channel_chat_message_created {"actor_id":" 5 ","channel_id":17,"channel_id_str":"17","guild_id":"g1","message":{"attachment_ids":null,"attachments":null,"author_id":"5","client_msg_id":"","content":"spaced","content_type":"markdown","created_at":"2026-01-02T03:04:05Z","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"message_id":"m1","poll":null,"preview":null,"reactions":null,"reply_to_id":"","sender_name":"Ann","user_image":"i.png"},"message_id":"m1"})",
        R"(channel_chat_event {"actor_id":" 5 ","channel_id":17,"channel_id_str":"17","data":{"message":{"content":"  spaced  ","content_type":" markdown ","created_at":" 2026-01-02T03:04:05Z ","id":" m1 ","sender_name":"  Ann  ","user_image":" i.png "}},"guild_id":" g1 ","type":" channel_message_created "})"}},
      {"message inside data, keys at the top",
       R"({"type":"CHANNEL_MESSAGE_CREATED","guild_id":"g","channel_id":"c9","message_id":"top-id","actor_id":412345678901234567,"ts":"t-frame","sender_name":"Frame Name","user_image":"frame.png","data":{"id":"data-id","content":"in data","mentions":[{"user_id":1}],"mentions_str":["1"],"mention_here":true,"mention_here_str":"true","poll":{"q":"?","options":[1,2]},"edited_at":"e","deleted_at":null}})",
       {R"(notify: g|c9|412345678901234567|top-id|{"attachment_ids":null,"attachments":null,"author_id":"412345678901234567","client_msg_id":"","content":"in data","content_type":"text","created_at":"t-frame","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":"e","mention_here":true,"mention_here_str":"true","mentions":[{"user_id":1}],"mentions_str":["1"],"message_id":"top-id","poll":{"options":[1,2],"q":"?"},"preview":null,"reactions":null,"reply_to_id":"","sender_name":"Frame Name","user_image":"frame.png"})",
        R"(channel_chat_message_created {"actor_id":412345678901234567,"channel_id":"c9","channel_id_str":"c9","guild_id":"g","message":{"attachment_ids":null,"attachments":null,"author_id":"412345678901234567","client_msg_id":"","content":"in data","content_type":"text","created_at":"t-frame","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":"e","mention_here":true,"mention_here_str":"true","mentions":[{"user_id":1}],"mentions_str":["1"],"message_id":"top-id","poll":{"options":[1,2],"q":"?"},"preview":null,"reactions":null,"reply_to_id":"","sender_name":"Frame Name","user_image":"frame.png"},"message_id":"top-id"})",
        R"(channel_chat_event {"actor_id":412345678901234567,"channel_id":"c9","channel_id_str":"c9","data":{"content":"in data","deleted_at":null,"edited_at":"e","id":"data-id","mention_here":true,"mention_here_str":"true","mentions":[{"user_id":1}],"mentions_str":["1"],"poll":{"options":[1,2],"q":"?"}},"guild_id":"g","message_id":"top-id","sender_name":"Frame Name","ts":"t-frame","type":"CHANNEL_MESSAGE_CREATED","user_image":"frame.png"})"}},
      {"names from first and last",
       R"({"type":"CHANNEL_MESSAGE_CREATED","guild_id":"g","channel_id_str":"c","data":{"first_name":"D","message":{"id":"m","author_first_name":"Ada","last_name":"  ","author_last_name":"Lovelace","avatar_url":"","sender_image":"s.png"}}})",
       {R"(notify: g|c|-|m|{"attachment_ids":null,"attachments":null,"author_id":"","client_msg_id":"","content":"","content_type":"text","created_at":"2025-03-01T12:00:00Z","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"message_id":"m","poll":null,"preview":null,"reactions":null,"reply_to_id":"","sender_name":"Ada Lovelace","user_image":"s.png"})",
        R"(channel_chat_message_created {"actor_id":null,"channel_id":null,"channel_id_str":"c","guild_id":"g","message":{"attachment_ids":null,"attachments":null,"author_id":"","client_msg_id":"","content":"","content_type":"text","created_at":"2025-03-01T12:00:00Z","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"message_id":"m","poll":null,"preview":null,"reactions":null,"reply_to_id":"","sender_name":"Ada Lovelace","user_image":"s.png"},"message_id":"m"})",
        R"(channel_chat_event {"channel_id_str":"c","data":{"first_name":"D","message":{"author_first_name":"Ada","author_last_name":"Lovelace","avatar_url":"","id":"m","last_name":"  ","sender_image":"s.png"}},"guild_id":"g","type":"CHANNEL_MESSAGE_CREATED"})"}},
      {"no message at all: stamped now, keys missing logged",
       R"({"type":"CHANNEL_MESSAGE_CREATED"})",
       {R"(log: [channel-chat] emit CHANNEL_MESSAGE_CREATED missing keys guild_id="" channel_id_str="" message_id="")",
        R"(notify: ||-||{"attachment_ids":null,"attachments":null,"author_id":"","client_msg_id":"","content":"","content_type":"text","created_at":"2025-03-01T12:00:00Z","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"message_id":"","poll":null,"preview":null,"reactions":null,"reply_to_id":"","sender_name":"","user_image":""})",
        R"(channel_chat_message_created {"actor_id":null,"channel_id":null,"channel_id_str":"","guild_id":"","message":{"attachment_ids":null,"attachments":null,"author_id":"","client_msg_id":"","content":"","content_type":"text","created_at":"2025-03-01T12:00:00Z","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"message_id":"","poll":null,"preview":null,"reactions":null,"reply_to_id":"","sender_name":"","user_image":""},"message_id":""})",
        R"(channel_chat_event {"channel_id_str":"","type":"CHANNEL_MESSAGE_CREATED"})"}},
      {"data not an object, IDs beyond 64 bits",
       R"({"type":"CHANNEL_MESSAGE_CREATED","guild_id":18446744073709551616,"channel_id":18446744073709551617,"actor_id":-3,"message_id":1.50,"data":"text"})",
       {R"(notify: 18446744073709551616|18446744073709551617|-3|1.50|{"attachment_ids":null,"attachments":null,"author_id":"-3","client_msg_id":"","content":"","content_type":"text","created_at":"2025-03-01T12:00:00Z","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"message_id":"1.50","poll":null,"preview":null,"reactions":null,"reply_to_id":"","sender_name":"","user_image":""})",
        R"(channel_chat_message_created {"actor_id":-3,"channel_id":18446744073709551617,"channel_id_str":"18446744073709551617","guild_id":"18446744073709551616","message":{"attachment_ids":null,"attachments":null,"author_id":"-3","client_msg_id":"","content":"","content_type":"text","created_at":"2025-03-01T12:00:00Z","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"message_id":"1.50","poll":null,"preview":null,"reactions":null,"reply_to_id":"","sender_name":"","user_image":""},"message_id":"1.50"})",
        R"(channel_chat_event {"actor_id":-3,"channel_id":18446744073709551617,"channel_id_str":"18446744073709551617","data":"text","guild_id":18446744073709551616,"message_id":1.50,"type":"CHANNEL_MESSAGE_CREATED"})"}},
      {"channel_id and channel_id_str disagree",
       R"({"type":"CHANNEL_MESSAGE_CREATED","guild_id":"g","channel_id":5,"channel_id_str":"6","message_id":"m","data":{"message":{}}})",
       {R"(log: [channel-chat] channel_id mismatch type=CHANNEL_MESSAGE_CREATED guild_id=g channel_id=5 channel_id_str=6 (using channel_id_str))",
        R"(notify: g|6|-|m|{"attachment_ids":null,"attachments":null,"author_id":"","client_msg_id":"","content":"","content_type":"text","created_at":"2025-03-01T12:00:00Z","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"message_id":"m","poll":null,"preview":null,"reactions":null,"reply_to_id":"","sender_name":"","user_image":""})",
        R"(channel_chat_message_created {"actor_id":null,"channel_id":5,"channel_id_str":"6","guild_id":"g","message":{"attachment_ids":null,"attachments":null,"author_id":"","client_msg_id":"","content":"","content_type":"text","created_at":"2025-03-01T12:00:00Z","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"message_id":"m","poll":null,"preview":null,"reactions":null,"reply_to_id":"","sender_name":"","user_image":""},"message_id":"m"})",
        R"(channel_chat_event {"channel_id":5,"channel_id_str":"6","data":{"message":{}},"guild_id":"g","message_id":"m","type":"CHANNEL_MESSAGE_CREATED"})"}},
      {"null and odd kinds everywhere",
       R"({"type":"CHANNEL_MESSAGE_CREATED","guild_id":null,"channel_id":null,"channel_id_str":null,"actor_id":null,"message_id":null,"ts":null,"data":{"message":{"id":null,"uuid":"u-1","author_id":{"a":1},"actor_id":[2],"user_id":"9","sender_name":null,"display_name":7,"content":{"x":[1]},"content_type":null,"reply_to_id":false,"client_msg_id":3.25,"created_at":"","attachments":[{"id":"a","name":"\u65e5\u672c.png"}],"drive_refs":{},"drive_ref_ids":[],"preview":{"url":"u"},"reactions":{"+1":[1,2]}}}})",
       {R"(log: [channel-chat] emit CHANNEL_MESSAGE_CREATED missing keys guild_id="" channel_id_str="" message_id="u-1")",
        R"(notify: ||null|u-1|{"attachment_ids":null,"attachments":[{"id":"a","name":"日本.png"}],"author_id":"{\"a\":1}","client_msg_id":"3.25","content":"{\"x\":[1]}","content_type":"text","created_at":"2025-03-01T12:00:00Z","deleted_at":null,"drive_ref_ids":[],"drive_refs":{},"edited_at":null,"message_id":"u-1","poll":null,"preview":{"url":"u"},"reactions":{"+1":[1,2]},"reply_to_id":"false","sender_name":"7","user_image":""})",
        R"(channel_chat_message_created {"actor_id":null,"channel_id":null,"channel_id_str":"","guild_id":"","message":{"attachment_ids":null,"attachments":[{"id":"a","name":"日本.png"}],"author_id":"{\"a\":1}","client_msg_id":"3.25","content":"{\"x\":[1]}","content_type":"text","created_at":"2025-03-01T12:00:00Z","deleted_at":null,"drive_ref_ids":[],"drive_refs":{},"edited_at":null,"message_id":"u-1","poll":null,"preview":{"url":"u"},"reactions":{"+1":[1,2]},"reply_to_id":"false","sender_name":"7","user_image":""},"message_id":"u-1"})",
        R"(channel_chat_event {"actor_id":null,"channel_id":null,"channel_id_str":"","data":{"message":{"actor_id":[2],"attachments":[{"id":"a","name":"日本.png"}],"author_id":{"a":1},"client_msg_id":3.25,"content":{"x":[1]},"content_type":null,"created_at":"","display_name":7,"drive_ref_ids":[],"drive_refs":{},"id":null,"preview":{"url":"u"},"reactions":{"+1":[1,2]},"reply_to_id":false,"sender_name":null,"user_id":"9","uuid":"u-1"}},"guild_id":null,"message_id":null,"ts":null,"type":"CHANNEL_MESSAGE_CREATED"})"}},
      {"duplicate keys and near names",
       R"({"type":"CHANNEL_MESSAGE_CREATED","guild_id":"g","guild_id":"g2","channel_id_str":"a","channel_id_str":"b","data":{"message":{"id":"a","id":"b","content":"first","content":"second","mentions":1,"mentions":[2],"mention_":1,"mentions_strx":3,"ID":"upper","Content":"upper","mention_users":[{"id":3}],"mention_users_str":["3"],"role_mentions":["r"],"mention_role_ids":[4],"mention_roles":[{"id":4}],"channel_mentions":[5],"mention_channel_ids":["5"],"mention_channels":[{"id":5}],"user_mentions":[6],"user_mentions_str":["6"],"mention_everyone":true,"mention_everyone_str":"true"}}})",
       {R"(notify: g2|b|-|b|{"attachment_ids":null,"attachments":null,"author_id":"","channel_mentions":[5],"client_msg_id":"","content":"second","content_type":"text","created_at":"2025-03-01T12:00:00Z","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"mention_channel_ids":["5"],"mention_channels":[{"id":5}],"mention_everyone":true,"mention_everyone_str":"true","mention_role_ids":[4],"mention_roles":[{"id":4}],"mention_users":[{"id":3}],"mention_users_str":["3"],"mentions":[2],"message_id":"b","poll":null,"preview":null,"reactions":null,"reply_to_id":"","role_mentions":["r"],"sender_name":"","user_image":"","user_mentions":[6],"user_mentions_str":["6"]})",
        R"(channel_chat_message_created {"actor_id":null,"channel_id":null,"channel_id_str":"b","guild_id":"g2","message":{"attachment_ids":null,"attachments":null,"author_id":"","channel_mentions":[5],"client_msg_id":"","content":"second","content_type":"text","created_at":"2025-03-01T12:00:00Z","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"mention_channel_ids":["5"],"mention_channels":[{"id":5}],"mention_everyone":true,"mention_everyone_str":"true","mention_role_ids":[4],"mention_roles":[{"id":4}],"mention_users":[{"id":3}],"mention_users_str":["3"],"mentions":[2],"message_id":"b","poll":null,"preview":null,"reactions":null,"reply_to_id":"","role_mentions":["r"],"sender_name":"","user_image":"","user_mentions":[6],"user_mentions_str":["6"]},"message_id":"b"})",
        R"(channel_chat_event {"channel_id_str":"b","data":{"message":{"Content":"upper","ID":"upper","channel_mentions":[5],"content":"second","id":"b","mention_":1,"mention_channel_ids":["5"],"mention_channels":[{"id":5}],"mention_everyone":true,"mention_everyone_str":"true","mention_role_ids":[4],"mention_roles":[{"id":4}],"mention_users":[{"id":3}],"mention_users_str":["3"],"mentions":[2],"mentions_strx":3,"role_mentions":["r"],"user_mentions":[6],"user_mentions_str":["6"]}},"guild_id":"g2","type":"CHANNEL_MESSAGE_CREATED"})"}},
      {"placeholder texts are no texts",
       R"({"type":"CHANNEL_MESSAGE_CREATED","guild_id":"<nil>","channel_id_str":"null","actor_id":"null","message_id":" <nil> ","data":{"message":{"id":"null","uuid":"u9","sender_name":"<nil>","username":"user9","content":"null","created_at":"<nil>"}}})",
       {R"(log: [channel-chat] emit CHANNEL_MESSAGE_CREATED missing keys guild_id="" channel_id_str="null" message_id="u9")",
        R"(notify: |null|"null"|u9|{"attachment_ids":null,"attachments":null,"author_id":"","client_msg_id":"","content":"","content_type":"text","created_at":"2025-03-01T12:00:00Z","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"message_id":"u9","poll":null,"preview":null,"reactions":null,"reply_to_id":"","sender_name":"user9","user_image":""})",
        R"(channel_chat_message_created {"actor_id":"null","channel_id":null,"channel_id_str":"null","guild_id":"","message":{"attachment_ids":null,"attachments":null,"author_id":"","client_msg_id":"","content":"","content_type":"text","created_at":"2025-03-01T12:00:00Z","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"message_id":"u9","poll":null,"preview":null,"reactions":null,"reply_to_id":"","sender_name":"user9","user_image":""},"message_id":"u9"})",
        R"(channel_chat_event {"actor_id":"null","channel_id_str":"null","data":{"message":{"content":"null","created_at":"\u003cnil\u003e","id":"null","sender_name":"\u003cnil\u003e","username":"user9","uuid":"u9"}},"guild_id":"\u003cnil\u003e","message_id":" \u003cnil\u003e ","type":"CHANNEL_MESSAGE_CREATED"})"}},
      {"empty message object falls back to data",
       R"({"type":"CHANNEL_MESSAGE_CREATED","guild_id":"g","channel_id_str":"c","data":{"message":{},"id":"d1","content":"from data","created_at":"t"}})",
       {R"(notify: g|c|-|d1|{"attachment_ids":null,"attachments":null,"author_id":"","client_msg_id":"","content":"from data","content_type":"text","created_at":"t","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"message_id":"d1","poll":null,"preview":null,"reactions":null,"reply_to_id":"","sender_name":"","user_image":""})",
        R"(channel_chat_message_created {"actor_id":null,"channel_id":null,"channel_id_str":"c","guild_id":"g","message":{"attachment_ids":null,"attachments":null,"author_id":"","client_msg_id":"","content":"from data","content_type":"text","created_at":"t","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"message_id":"d1","poll":null,"preview":null,"reactions":null,"reply_to_id":"","sender_name":"","user_image":""},"message_id":"d1"})",
        R"(channel_chat_event {"channel_id_str":"c","data":{"content":"from data","created_at":"t","id":"d1","message":{}},"guild_id":"g","type":"CHANNEL_MESSAGE_CREATED"})"}},
      {"message not an object",
       R"({"type":"CHANNEL_MESSAGE_CREATED","guild_id":"g","channel_id_str":"c","data":{"message":"m","content":"from data"}})",
       {R"(log: [channel-chat] emit CHANNEL_MESSAGE_CREATED missing keys guild_id="g" channel_id_str="c" message_id="")",
        R"(notify: g|c|-||{"attachment_ids":null,"attachments":null,"author_id":"","client_msg_id":"","content":"from data","content_type":"text","created_at":"2025-03-01T12:00:00Z","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"message_id":"","poll":null,"preview":null,"reactions":null,"reply_to_id":"","sender_name":"","user_image":""})",
        R"(channel_chat_message_created {"actor_id":null,"channel_id":null,"channel_id_str":"c","guild_id":"g","message":{"attachment_ids":null,"attachments":null,"author_id":"","client_msg_id":"","content":"from data","content_type":"text","created_at":"2025-03-01T12:00:00Z","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"message_id":"","poll":null,"preview":null,"reactions":null,"reply_to_id":"","sender_name":"","user_image":""},"message_id":""})",
        R"(channel_chat_event {"channel_id_str":"c","data":{"content":"from data","message":"m"},"guild_id":"g","type":"CHANNEL_MESSAGE_CREATED"})"}},
      {"non-ASCII texts",
       R"({"type":"CHANNEL_MESSAGE_CREATED","guild_id":"g\u00e9","channel_id_str":"\u65e5","actor_id":"\u00e9","data":{"message":{"id":"\u00fc","content":"\u3000\u65e5\u672c\u8a9e\u3000","sender_name":"\u00c5sa \u00d6berg","user_image":"\u00e5.png","created_at":"\u00a0t\u00a0"}}})",
       {R"(notify: gé|日|"é"|ü|{"attachment_ids":null,"attachments":null,"author_id":"é","client_msg_id":"","content":"日本語","content_type":"text","created_at":"t","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"message_id":"ü","poll":null,"preview":null,"reactions":null,"reply_to_id":"","sender_name":"Åsa Öberg","user_image":"å.png"})",
        R"(channel_chat_message_created {"actor_id":"é","channel_id":null,"channel_id_str":"日","guild_id":"gé","message":{"attachment_ids":null,"attachments":null,"author_id":"é","client_msg_id":"","content":"日本語","content_type":"text","created_at":"t","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"message_id":"ü","poll":null,"preview":null,"reactions":null,"reply_to_id":"","sender_name":"Åsa Öberg","user_image":"å.png"},"message_id":"ü"})",
        R"(channel_chat_event {"actor_id":"é","channel_id_str":"日","data":{"message":{"content":"　日本語　","created_at":" t ","id":"ü","sender_name":"Åsa Öberg","user_image":"å.png"}},"guild_id":"gé","type":"CHANNEL_MESSAGE_CREATED"})"}},
      {"long texts",
       R"({"type":"CHANNEL_MESSAGE_CREATED","guild_id":"guild-with-a-rather-long-identifier-0001","channel_id_str":"channel-with-a-rather-long-identifier-0002","actor_id":"actor-with-a-rather-long-identifier-0003","message_id":"message-with-a-rather-long-identifier-0004","data":{"message":{"content":"a content well beyond twenty-two bytes, with trailing spaces   ","sender_name":"a sender name beyond twenty-two bytes","created_at":"2026-12-14T16:21:09.004123456Z","client_msg_id":"client-message-id-beyond-twenty-two","reply_to_id":"reply-to-id-beyond-twenty-two-bytes"}}})",
       {R"(notify: guild-with-a-rather-long-identifier-0001|channel-with-a-rather-long-identifier-0002|"actor-with-a-rather-long-identifier-0003"|message-with-a-rather-long-identifier-0004|{"attachment_ids":null,"attachments":null,"author_id":"actor-with-a-rather-long-identifier-0003","client_msg_id":"client-message-id-beyond-twenty-two","content":"a content well beyond twenty-two bytes, with trailing spaces","content_type":"text","created_at":"2026-12-14T16:21:09.004123456Z","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"message_id":"message-with-a-rather-long-identifier-0004","poll":null,"preview":null,"reactions":null,"reply_to_id":"reply-to-id-beyond-twenty-two-bytes","sender_name":"a sender name beyond twenty-two bytes","user_image":""})",
        R"(channel_chat_message_created {"actor_id":"actor-with-a-rather-long-identifier-0003","channel_id":null,"channel_id_str":"channel-with-a-rather-long-identifier-0002","guild_id":"guild-with-a-rather-long-identifier-0001","message":{"attachment_ids":null,"attachments":null,"author_id":"actor-with-a-rather-long-identifier-0003","client_msg_id":"client-message-id-beyond-twenty-two","content":"a content well beyond twenty-two bytes, with trailing spaces","content_type":"text","created_at":"2026-12-14T16:21:09.004123456Z","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"message_id":"message-with-a-rather-long-identifier-0004","poll":null,"preview":null,"reactions":null,"reply_to_id":"reply-to-id-beyond-twenty-two-bytes","sender_name":"a sender name beyond twenty-two bytes","user_image":""},"message_id":"message-with-a-rather-long-identifier-0004"})",
        R"(channel_chat_event {"actor_id":"actor-with-a-rather-long-identifier-0003","channel_id_str":"channel-with-a-rather-long-identifier-0002","data":{"message":{"client_msg_id":"client-message-id-beyond-twenty-two","content":"a content well beyond twenty-two bytes, with trailing spaces   ","created_at":"2026-12-14T16:21:09.004123456Z","reply_to_id":"reply-to-id-beyond-twenty-two-bytes","sender_name":"a sender name beyond twenty-two bytes"}},"guild_id":"guild-with-a-rather-long-identifier-0001","message_id":"message-with-a-rather-long-identifier-0004","type":"CHANNEL_MESSAGE_CREATED"})"}},
      {"edited",
       R"({"type":"CHANNEL_MESSAGE_EDITED","guild_id":"g","channel_id_str":"c","actor_id":"5","data":{"message":{"id":"m","content":"new","edited_at":"e","mentions":[]}}})",
       {R"(channel_chat_message_updated {"actor_id":"5","channel_id":null,"channel_id_str":"c","guild_id":"g","message":{"attachment_ids":null,"attachments":null,"author_id":"5","client_msg_id":"","content":"new","content_type":"text","created_at":"2025-03-01T12:00:00Z","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":"e","mentions":[],"message_id":"m","poll":null,"preview":null,"reactions":null,"reply_to_id":"","sender_name":"","user_image":""},"message_id":"m"})",
        R"(channel_chat_event {"actor_id":"5","channel_id_str":"c","data":{"message":{"content":"new","edited_at":"e","id":"m","mentions":[]}},"guild_id":"g","type":"CHANNEL_MESSAGE_EDITED"})"}},
      {"updated",
       R"({"type":"CHANNEL_MESSAGE_UPDATED","channel_id":"c","data":{"message":{"uuid":"m","content":"x"}}})",
       {R"(channel_chat_message_updated {"actor_id":null,"channel_id":"c","channel_id_str":"c","guild_id":"","message":{"attachment_ids":null,"attachments":null,"author_id":"","client_msg_id":"","content":"x","content_type":"text","created_at":"2025-03-01T12:00:00Z","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"message_id":"m","poll":null,"preview":null,"reactions":null,"reply_to_id":"","sender_name":"","user_image":""},"message_id":"m"})",
        R"(channel_chat_event {"channel_id":"c","channel_id_str":"c","data":{"message":{"content":"x","uuid":"m"}},"type":"CHANNEL_MESSAGE_UPDATED"})"}},
      {"deleted",
       R"({"type":"CHANNEL_MESSAGE_DELETED","guild_id":"g","channel_id_str":"c","message_id":"m","data":{"message_id":"m","deleted_at":"d"}})",
       {R"(channel_chat_message_deleted {"actor_id":null,"channel_id":null,"channel_id_str":"c","guild_id":"g","message":{"attachment_ids":null,"attachments":null,"author_id":"","client_msg_id":"","content":"","content_type":"text","created_at":"2025-03-01T12:00:00Z","deleted_at":"d","drive_ref_ids":null,"drive_refs":null,"edited_at":null,"message_id":"m","poll":null,"preview":null,"reactions":null,"reply_to_id":"","sender_name":"","user_image":""},"message_id":"m"})",
        R"(channel_chat_event {"channel_id_str":"c","data":{"deleted_at":"d","message_id":"m"},"guild_id":"g","message_id":"m","type":"CHANNEL_MESSAGE_DELETED"})"}},
      {"removed",
       R"({"type":"CHANNEL_MESSAGE_REMOVED","guild_id":"g","channel_id_str":"c","data":{"message":{"message_id":"m2"}}})",
       {R"(channel_chat_message_deleted {"actor_id":null,"channel_id":null,"channel_id_str":"c","guild_id":"g","message":{"attachment_ids":null,"attachments":null,"author_id":"","client_msg_id":"","content":"","content_type":"text","created_at":"2025-03-01T12:00:00Z","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"message_id":"m2","poll":null,"preview":null,"reactions":null,"reply_to_id":"","sender_name":"","user_image":""},"message_id":"m2"})",
        R"(channel_chat_event {"channel_id_str":"c","data":{"message":{"message_id":"m2"}},"guild_id":"g","type":"CHANNEL_MESSAGE_REMOVED"})"}},
      {"plain CHANNEL_MESSAGE",
       R"({"type":"CHANNEL_MESSAGE","guild_id":"g","channel_id_str":"c","data":{"message":{"message_id":"m3","content":"plain"}}})",
       {R"(notify: g|c|-|m3|{"attachment_ids":null,"attachments":null,"author_id":"","client_msg_id":"","content":"plain","content_type":"text","created_at":"2025-03-01T12:00:00Z","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"message_id":"m3","poll":null,"preview":null,"reactions":null,"reply_to_id":"","sender_name":"","user_image":""})",
        R"(channel_chat_message_created {"actor_id":null,"channel_id":null,"channel_id_str":"c","guild_id":"g","message":{"attachment_ids":null,"attachments":null,"author_id":"","client_msg_id":"","content":"plain","content_type":"text","created_at":"2025-03-01T12:00:00Z","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"message_id":"m3","poll":null,"preview":null,"reactions":null,"reply_to_id":"","sender_name":"","user_image":""},"message_id":"m3"})",
        R"(channel_chat_event {"channel_id_str":"c","data":{"message":{"content":"plain","message_id":"m3"}},"guild_id":"g","type":"CHANNEL_MESSAGE"})"}},
      {"extra frame members stay in the generic event",
       R"({"type":"CHANNEL_MESSAGE_CREATED","guild_id":"g","channel_id_str":"c","message_id":"m","zeta":[1,{"b":2}],"alpha":{"nested":{"deep":true}},"data":{"extra":1,"message":{"content":"c","attachment_ids":["a1","a2"],"reactions":[{"emoji":"x","count":2}]}}})",
       {R"(notify: g|c|-|m|{"attachment_ids":["a1","a2"],"attachments":null,"author_id":"","client_msg_id":"","content":"c","content_type":"text","created_at":"2025-03-01T12:00:00Z","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"message_id":"m","poll":null,"preview":null,"reactions":[{"count":2,"emoji":"x"}],"reply_to_id":"","sender_name":"","user_image":""})",
        R"(channel_chat_message_created {"actor_id":null,"channel_id":null,"channel_id_str":"c","guild_id":"g","message":{"attachment_ids":["a1","a2"],"attachments":null,"author_id":"","client_msg_id":"","content":"c","content_type":"text","created_at":"2025-03-01T12:00:00Z","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"message_id":"m","poll":null,"preview":null,"reactions":[{"count":2,"emoji":"x"}],"reply_to_id":"","sender_name":"","user_image":""},"message_id":"m"})",
        R"(channel_chat_event {"alpha":{"nested":{"deep":true}},"channel_id_str":"c","data":{"extra":1,"message":{"attachment_ids":["a1","a2"],"content":"c","reactions":[{"count":2,"emoji":"x"}]}},"guild_id":"g","message_id":"m","type":"CHANNEL_MESSAGE_CREATED","zeta":[1,{"b":2}]})"}},
      {"typing",
       R"({"type":"CHANNEL_TYPING","guild_id":"301234567890123456","channel_id_str":"301234567890123999","actor_id":"412345678901234001"})",
       {R"(channel_chat_typing {"actor_id":"412345678901234001","channel_id":null,"channel_id_str":"301234567890123999","guild_id":"301234567890123456"})",
        R"(channel_chat_event {"actor_id":"412345678901234001","channel_id_str":"301234567890123999","guild_id":"301234567890123456","type":"CHANNEL_TYPING"})"}},
      {"typing, lower case and padded",
       R"({"type":" channel_typing","guild_id":" g ","channel_id_str":"  c  ","channel_id":" c ","actor_id":" 4 "})",
       {R"(channel_chat_typing {"actor_id":" 4 ","channel_id":" c ","channel_id_str":"c","guild_id":"g"})",
        R"(channel_chat_event {"actor_id":" 4 ","channel_id":" c ","channel_id_str":"c","guild_id":" g ","type":" channel_typing"})"}},
      {"typing with a numeric channel only",
       R"({"type":"CHANNEL_TYPING","guild_id":12,"channel_id":412345678901234567,"actor_id":412345678901234001})",
       {R"(channel_chat_typing {"actor_id":412345678901234001,"channel_id":412345678901234567,"channel_id_str":"412345678901234567","guild_id":"12"})",
        R"(channel_chat_event {"actor_id":412345678901234001,"channel_id":412345678901234567,"channel_id_str":"412345678901234567","guild_id":12,"type":"CHANNEL_TYPING"})"}},
      {"typing with IDs beyond 64 bits",
       R"({"type":"CHANNEL_TYPING","guild_id":"g","channel_id":18446744073709551616,"channel_id_str":"18446744073709551616","actor_id":18446744073709551616})",
       {R"(channel_chat_typing {"actor_id":18446744073709551616,"channel_id":18446744073709551616,"channel_id_str":"18446744073709551616","guild_id":"g"})",
        R"(channel_chat_event {"actor_id":18446744073709551616,"channel_id":18446744073709551616,"channel_id_str":"18446744073709551616","guild_id":"g","type":"CHANNEL_TYPING"})"}},
      {"typing with a mismatched channel",
       R"({"type":"CHANNEL_TYPING","guild_id":"g","channel_id":5,"channel_id_str":"6","actor_id":"1"})",
       {R"(log: [channel-chat] channel_id mismatch type=CHANNEL_TYPING guild_id=g channel_id=5 channel_id_str=6 (using channel_id_str))",
        R"(channel_chat_typing {"actor_id":"1","channel_id":5,"channel_id_str":"6","guild_id":"g"})",
        R"(channel_chat_event {"actor_id":"1","channel_id":5,"channel_id_str":"6","guild_id":"g","type":"CHANNEL_TYPING"})"}},
      {"typing with nulls",
       R"({"type":"CHANNEL_TYPING","guild_id":null,"channel_id":null,"channel_id_str":null,"actor_id":null})",
       {R"(channel_chat_typing {"actor_id":null,"channel_id":null,"channel_id_str":"","guild_id":""})",
        R"(channel_chat_event {"actor_id":null,"channel_id":null,"channel_id_str":"","guild_id":null,"type":"CHANNEL_TYPING"})"}},
      {"typing with odd kinds",
       R"({"type":"CHANNEL_TYPING","guild_id":{"id":1},"channel_id":[1],"channel_id_str":true,"actor_id":{"id":2},"data":{"x":1}})",
       {R"(channel_chat_typing {"actor_id":{"id":2},"channel_id":[1],"channel_id_str":"true","guild_id":"{\"id\":1}"})",
        R"(channel_chat_event {"actor_id":{"id":2},"channel_id":[1],"channel_id_str":"true","data":{"x":1},"guild_id":{"id":1},"type":"CHANNEL_TYPING"})"}},
      {"typing with nothing",
       R"({"type":"CHANNEL_TYPING"})",
       {R"(channel_chat_typing {"actor_id":null,"channel_id":null,"channel_id_str":"","guild_id":""})",
        R"(channel_chat_event {"channel_id_str":"","type":"CHANNEL_TYPING"})"}},
      {"typing with duplicates and extras",
       R"({"type":"CHANNEL_TYPING","guild_id":"g1","guild_id":"g2","channel_id_str":"\u00a0c\u00a0","actor_id":"a","actor_id":"b","message_id":"m","ts":"t","zz":null})",
       {R"(channel_chat_typing {"actor_id":"b","channel_id":null,"channel_id_str":"c","guild_id":"g2"})",
        R"(channel_chat_event {"actor_id":"b","channel_id_str":"c","guild_id":"g2","message_id":"m","ts":"t","type":"CHANNEL_TYPING","zz":null})"}},
      {"typing with placeholder texts",
       R"({"type":"CHANNEL_TYPING","guild_id":"<nil>","channel_id_str":"null","channel_id":"<nil>","actor_id":"null"})",
       {R"(channel_chat_typing {"actor_id":"null","channel_id":"\u003cnil\u003e","channel_id_str":"null","guild_id":""})",
        R"(channel_chat_event {"actor_id":"null","channel_id":"\u003cnil\u003e","channel_id_str":"null","guild_id":"\u003cnil\u003e","type":"CHANNEL_TYPING"})"}},
      {"a type beyond ASCII that folds onto typing",
       R"({"type":"channel_typ\u0131ng","guild_id":"g","channel_id_str":"c","actor_id":"1"})",
       {R"(channel_chat_typing {"actor_id":"1","channel_id":null,"channel_id_str":"c","guild_id":"g"})",
        R"(channel_chat_event {"actor_id":"1","channel_id_str":"c","guild_id":"g","type":"channel_typıng"})"}},
      {"a longer type of the family",
       R"({"type":"CHANNEL_TYPING_STOPPED","guild_id":"g","channel_id_str":"c","actor_id":"1"})",
       {R"(channel_chat_event {"actor_id":"1","channel_id_str":"c","guild_id":"g","type":"CHANNEL_TYPING_STOPPED"})"}},
      {"a message type beyond ASCII",
       R"({"type":"channel_message_created\u00a0","guild_id":"g","channel_id_str":"c","data":{"message":{"id":"m","content":"x"}}})",
       {R"(notify: g|c|-|m|{"attachment_ids":null,"attachments":null,"author_id":"","client_msg_id":"","content":"x","content_type":"text","created_at":"2025-03-01T12:00:00Z","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"message_id":"m","poll":null,"preview":null,"reactions":null,"reply_to_id":"","sender_name":"","user_image":""})",
        R"(channel_chat_message_created {"actor_id":null,"channel_id":null,"channel_id_str":"c","guild_id":"g","message":{"attachment_ids":null,"attachments":null,"author_id":"","client_msg_id":"","content":"x","content_type":"text","created_at":"2025-03-01T12:00:00Z","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"message_id":"m","poll":null,"preview":null,"reactions":null,"reply_to_id":"","sender_name":"","user_image":""},"message_id":"m"})",
        R"(channel_chat_event {"channel_id_str":"c","data":{"message":{"content":"x","id":"m"}},"guild_id":"g","type":"channel_message_created "})"}},
      {"a long message ID the message repeats under its own key, beside another ID",
       R"({"type":"CHANNEL_MESSAGE_CREATED","guild_id":"g","channel_id_str":"c","message_id":"msg-0001-long-enough-to-live-apart","data":{"message":{"message_id":"msg-0001-long-enough-to-live-apart","id":"another-id-longer-than-twenty-two","content":"x"}}})",
       {R"(notify: g|c|-|msg-0001-long-enough-to-live-apart|{"attachment_ids":null,"attachments":null,"author_id":"","client_msg_id":"","content":"x","content_type":"text","created_at":"2025-03-01T12:00:00Z","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"message_id":"msg-0001-long-enough-to-live-apart","poll":null,"preview":null,"reactions":null,"reply_to_id":"","sender_name":"","user_image":""})",
        R"(channel_chat_message_created {"actor_id":null,"channel_id":null,"channel_id_str":"c","guild_id":"g","message":{"attachment_ids":null,"attachments":null,"author_id":"","client_msg_id":"","content":"x","content_type":"text","created_at":"2025-03-01T12:00:00Z","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"message_id":"msg-0001-long-enough-to-live-apart","poll":null,"preview":null,"reactions":null,"reply_to_id":"","sender_name":"","user_image":""},"message_id":"msg-0001-long-enough-to-live-apart"})",
        R"(channel_chat_event {"channel_id_str":"c","data":{"message":{"content":"x","id":"another-id-longer-than-twenty-two","message_id":"msg-0001-long-enough-to-live-apart"}},"guild_id":"g","message_id":"msg-0001-long-enough-to-live-apart","type":"CHANNEL_MESSAGE_CREATED"})"}},
      {"a long message ID the message does not repeat",
       R"({"type":"CHANNEL_MESSAGE_CREATED","guild_id":"g","channel_id_str":"c","message_id":"msg-0002-long-enough-to-live-apart","data":{"message":{"id":"msg-0002-long-enough-to-live-apar","content":"y"}}})",
       {R"(notify: g|c|-|msg-0002-long-enough-to-live-apart|{"attachment_ids":null,"attachments":null,"author_id":"","client_msg_id":"","content":"y","content_type":"text","created_at":"2025-03-01T12:00:00Z","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"message_id":"msg-0002-long-enough-to-live-apart","poll":null,"preview":null,"reactions":null,"reply_to_id":"","sender_name":"","user_image":""})",
        R"(channel_chat_message_created {"actor_id":null,"channel_id":null,"channel_id_str":"c","guild_id":"g","message":{"attachment_ids":null,"attachments":null,"author_id":"","client_msg_id":"","content":"y","content_type":"text","created_at":"2025-03-01T12:00:00Z","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"message_id":"msg-0002-long-enough-to-live-apart","poll":null,"preview":null,"reactions":null,"reply_to_id":"","sender_name":"","user_image":""},"message_id":"msg-0002-long-enough-to-live-apart"})",
        R"(channel_chat_event {"channel_id_str":"c","data":{"message":{"content":"y","id":"msg-0002-long-enough-to-live-apar"}},"guild_id":"g","message_id":"msg-0002-long-enough-to-live-apart","type":"CHANNEL_MESSAGE_CREATED"})"}},
      {"a long message ID to be trimmed, the message holding it trimmed",
       R"({"type":"CHANNEL_MESSAGE_CREATED","guild_id":"g","channel_id_str":"c","message_id":" msg-0003-long-enough-to-live-apart ","data":{"message":{"id":"msg-0003-long-enough-to-live-apart"}}})",
       {R"(notify: g|c|-|msg-0003-long-enough-to-live-apart|{"attachment_ids":null,"attachments":null,"author_id":"","client_msg_id":"","content":"","content_type":"text","created_at":"2025-03-01T12:00:00Z","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"message_id":"msg-0003-long-enough-to-live-apart","poll":null,"preview":null,"reactions":null,"reply_to_id":"","sender_name":"","user_image":""})",
        R"(channel_chat_message_created {"actor_id":null,"channel_id":null,"channel_id_str":"c","guild_id":"g","message":{"attachment_ids":null,"attachments":null,"author_id":"","client_msg_id":"","content":"","content_type":"text","created_at":"2025-03-01T12:00:00Z","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"message_id":"msg-0003-long-enough-to-live-apart","poll":null,"preview":null,"reactions":null,"reply_to_id":"","sender_name":"","user_image":""},"message_id":"msg-0003-long-enough-to-live-apart"})",
        R"(channel_chat_event {"channel_id_str":"c","data":{"message":{"id":"msg-0003-long-enough-to-live-apart"}},"guild_id":"g","message_id":" msg-0003-long-enough-to-live-apart ","type":"CHANNEL_MESSAGE_CREATED"})"}},
      {"an edit whose message repeats a long message ID as its uuid",
       R"({"type":"CHANNEL_MESSAGE_EDITED","guild_id":"g","channel_id_str":"c","message_id":"msg-0004-long-enough-to-live-apart","data":{"message":{"message_id":null,"id":"","uuid":"msg-0004-long-enough-to-live-apart"}}})",
       {R"(channel_chat_message_updated {"actor_id":null,"channel_id":null,"channel_id_str":"c","guild_id":"g","message":{"attachment_ids":null,"attachments":null,"author_id":"","client_msg_id":"","content":"","content_type":"text","created_at":"2025-03-01T12:00:00Z","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"message_id":"msg-0004-long-enough-to-live-apart","poll":null,"preview":null,"reactions":null,"reply_to_id":"","sender_name":"","user_image":""},"message_id":"msg-0004-long-enough-to-live-apart"})",
        R"(channel_chat_event {"channel_id_str":"c","data":{"message":{"id":"","message_id":null,"uuid":"msg-0004-long-enough-to-live-apart"}},"guild_id":"g","message_id":"msg-0004-long-enough-to-live-apart","type":"CHANNEL_MESSAGE_EDITED"})"}},
      {"a long message ID given twice (the last counts), the data holding the first",
       R"({"type":"CHANNEL_MESSAGE_DELETED","guild_id":"g","channel_id_str":"c","message_id":"msg-0005-long-enough-to-live-apart","message_id":"msg-0006-long-enough-to-live-apart","data":{"id":"msg-0005-long-enough-to-live-apart"}})",
       {R"(channel_chat_message_deleted {"actor_id":null,"channel_id":null,"channel_id_str":"c","guild_id":"g","message":{"attachment_ids":null,"attachments":null,"author_id":"","client_msg_id":"","content":"","content_type":"text","created_at":"2025-03-01T12:00:00Z","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"message_id":"msg-0006-long-enough-to-live-apart","poll":null,"preview":null,"reactions":null,"reply_to_id":"","sender_name":"","user_image":""},"message_id":"msg-0006-long-enough-to-live-apart"})",
        R"(channel_chat_event {"channel_id_str":"c","data":{"id":"msg-0005-long-enough-to-live-apart"},"guild_id":"g","message_id":"msg-0006-long-enough-to-live-apart","type":"CHANNEL_MESSAGE_DELETED"})"}},
      {"a placeholder message ID beside a long one in the message",
       R"({"type":"CHANNEL_MESSAGE_CREATED","guild_id":"g","channel_id_str":"c","message_id":"<nil>","data":{"message":{"id":"msg-0007-long-enough-to-live-apart"}}})",
       {R"(notify: g|c|-|msg-0007-long-enough-to-live-apart|{"attachment_ids":null,"attachments":null,"author_id":"","client_msg_id":"","content":"","content_type":"text","created_at":"2025-03-01T12:00:00Z","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"message_id":"msg-0007-long-enough-to-live-apart","poll":null,"preview":null,"reactions":null,"reply_to_id":"","sender_name":"","user_image":""})",
        R"(channel_chat_message_created {"actor_id":null,"channel_id":null,"channel_id_str":"c","guild_id":"g","message":{"attachment_ids":null,"attachments":null,"author_id":"","client_msg_id":"","content":"","content_type":"text","created_at":"2025-03-01T12:00:00Z","deleted_at":null,"drive_ref_ids":null,"drive_refs":null,"edited_at":null,"message_id":"msg-0007-long-enough-to-live-apart","poll":null,"preview":null,"reactions":null,"reply_to_id":"","sender_name":"","user_image":""},"message_id":"msg-0007-long-enough-to-live-apart"})",
        R"(channel_chat_event {"channel_id_str":"c","data":{"message":{"id":"msg-0007-long-enough-to-live-apart"}},"guild_id":"g","message_id":"\u003cnil\u003e","type":"CHANNEL_MESSAGE_CREATED"})"}},
  };
  // Returned by const reference to the one static vector, which the reverse loop depends on. That
  // loop calls cases() for rbegin and again for rend on every step, and those iterators compare
  // meaningfully only because each call yields the same object. With a by-value return, the
  // comparison would be between iterators of different vectors.
  return table;
}

// Every row is routed with new locals each time, so no state passes between rows through the test
// itself. A row that passes in one order and fails in the other therefore shows a dependence on
// whatever frame was routed just before it. Both passes run to the end, so all differing rows are
// reported together.
TEST(ChannelFrameEvents, MessagesAndTypingKeepTheirEventsAndLogLines) {
  // Twice, the second time backwards: payloads are made in objects kept
  // from one frame to the next, and no frame may see another's values.
  for (const Case& c : cases()) {
    // Attaches the row name to any failure raised inside this loop body. The trace ends with the
    // iteration, so each name covers only its own row's comparison.
    SCOPED_TRACE(c.name);
    // Compares the whole list, so an extra, missing or reordered line fails the row just as a
    // changed byte does. EXPECT_EQ, unlike ASSERT_EQ, lets the loop continue after a failure and
    // report every differing row. In the typing rows the expected payload holds exactly actor_id,
    // channel_id, channel_id_str and guild_id. guild_id is trimmed text, with 12 giving "12" and
    // null or <nil> giving an empty string, while the two raw IDs are kept as sent, numbers and
    // objects included.
    EXPECT_EQ(routeFrame(c.frame), c.lines);
  }
  // Second pass, in reverse, so each row now follows the row that came after it in the first pass.
  // Any value a frame leaves in reused objects then shows up against a different neighbour. The
  // rows and expectations are the same, so order is the only thing that changes between passes.
  for (auto c = cases().rbegin(); c != cases().rend(); ++c) {
    // Prefixes the name so a failure in this pass is told apart from one in the first.
    // SCOPED_TRACE formats its message when created, so the temporary string need not outlive this
    // statement.
    SCOPED_TRACE(std::string("again: ") + c->name);
    // Same comparison as the first pass. A row that passes forward but fails here depends on which
    // frame was routed before it.
    EXPECT_EQ(routeFrame(c->frame), c->lines);
  }
}

}  // namespace
}  // namespace tv::app
