// Realtime frames to notification requests, through the inbound frame table
// with the engine attached: what reaches the engine, in which order among
// the frame's own events, and the names a channel message looks up on the
// loopback chat service.
#include <gtest/gtest.h>

#include <optional>

#include "app/presence/self_presence.h"
#include "app/tests/notifying_app.h"
#include "controllers/Auth/contacts.h"
#include "internal/text/log.h"

namespace tv::app {
namespace {

using testing::member;
using testing::NotifyingApp;
using tv::testing::RecordedRequest;
using tv::testing::ScriptedResponse;

// Each frame is routed on a fresh app and the full list of event names is compared, so both the
// order and the absence of extra events count; silent acceptance and cancellation raise no
// notification at all.
TEST(NotificationRouting, NotificationEventsComeBeforeTheFramesOwn) {
  struct Case {
    const char* name;
    const char* frame;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"direct message: after the raw relay, before the state's events",
       R"({"type":"chat_message","from":12,"to":1,"target_id":12,"data":{"message":{"uuid":"u1","content":"hi"}}})",
       {"dm_chat_event", "chat:new-message", "chat:notification-debug", "chat_message", "chat_message_notification"}},
      {"contact request", R"({"type":"CONTACT_REQUEST_RECEIVED","data":{"id":7,"user_id":42,"verevir":"sam"}})",
       {"chat:new-message", "chat:notification-debug", "contact_request_event"}},
      {"silent acceptance", R"({"type":"contact_request_accepted","data":{"silent":"TRUE","request_id":3}})",
       {"contact_request_event"}},
      {"cancelled request", R"({"type":"CONTACT_REQUEST_CANCELED","data":{"id":7,"user_id":42}})",
       {"contact_request_event"}},
      {"guild invitation", R"({"type":"GUILD_INVITE_RECEIVED","guild_id":"g","data":{"invite_id":"i1","inviter_id":5}})",
       {"chat:new-message", "chat:notification-debug", "guild_invitation_event", "channel_chat_event"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NotifyingApp n;
    n.route(c.frame);
    EXPECT_EQ(n.eventNames(), c.events);
  }
}

TEST(NotificationRouting, DirectMessagesNameTheirSenderFromTheContacts) {
  // The contacts cache outlives a NotifyingApp, so it is reset before and after the cases.
  auth::ResetContacts();
  auth::Contact ann;
  ann.UserID = 12;
  ann.FirstName = "Ann";
  // The padding shows how the name is built: "Ann" + " " + " Lee " is trimmed only at its ends,
  // giving "Ann  Lee" with two spaces, while the image URL loses both of its spaces.
  ann.LastName = " Lee ";
  ann.UserImage = " https://img.example/12.png ";
  auth::UpsertCachedContact(ann);
  struct Case {
    const char* name;
    std::string frame;
    bool dnd;
    std::optional<std::vector<std::string>> want;  // sender_name, peer_id, chat_id, message, sender_image
    const char* log;
  };
  // Every direct message is addressed to user 1; extra is spliced in after target_id and before
  // data.
  auto dm = [](std::string from, std::string target, std::string message, std::string extra = "") {
    return R"({"type":"chat_message","from":)" + from + R"(,"to":1,"target_id":)" + target + extra +
           R"(,"data":{"message":)" + message + "}}";
  };
  // Traced outcomes: the uuid " u1 " logs as u1; from 0 falls back to target_id 14; from 1 matches
  // self_id 1 and is skipped; from and target both 0 leave no peer; an err member skips; the type
  // is matched trimmed and in any case; a meeting invitation's content is parsed for its title;
  // three attachment IDs read as 3 files.
  const Case cases[] = {
      {"a contact", dm("12", "12", R"({"uuid":" u1 ","content":"hi"})"), false,
       std::vector<std::string>{"Ann  Lee", "12", "12", "hi", "https://img.example/12.png"},
       "[notify] dm notify peer_id=12 message_id=u1 from=12 target_id=12 content_type="},
      {"a stranger", dm("13", "13", R"({"uuid":"u2","content":"yo"})"), false,
       std::vector<std::string>{"New direct message (User #13)", "13", "13", "yo", ""}, ""},
      {"from 0 uses the target", dm("0", "14", R"({"uuid":"u3","content":"x"})"), false,
       std::vector<std::string>{"New direct message (User #14)", "14", "14", "x", ""}, ""},
      {"the user's own message", dm("1", "12", R"({"uuid":"u4","content":"x"})"), false, std::nullopt,
       "[notify] dm skipped reason=self from=1 self_id=1"},
      {"no peer at all", dm("0", "0", R"({"uuid":"u5","content":"x"})"), false, std::nullopt,
       "[notify] dm skipped reason=peer-invalid from=0 target_id=0"},
      {"do not disturb", dm("12", "12", R"({"uuid":"u6","content":"x"})"), true, std::nullopt,
       "[notify] dm skipped reason=dnd message_id=u6"},
      {"an error frame", dm("12", "12", R"({"uuid":"u7"})", R"(,"err":"boom")"), false, std::nullopt,
       R"([notify] dm skipped reason=error err="boom")"},
      {"type in any case", R"({"type":" Chat_Message ","from":13,"target_id":13,"data":{"message":{"uuid":"u8","content":"c"}}})",
       false, std::vector<std::string>{"New direct message (User #13)", "13", "13", "c", ""}, ""},
      {"a meeting invitation",
       dm("13", "13", R"({"uuid":"u9","content_type":"Meeting_Invitation","content":"{\"title\":\"Standup\"}"})"), false,
       std::vector<std::string>{"New direct message (User #13)", "13", "13", "Meeting invite: Standup", ""}, ""},
      {"files", dm("13", "13", R"({"uuid":"u10","content_type":"file","attachment_ids":[1,2,3]})"), false,
       std::vector<std::string>{"New direct message (User #13)", "13", "13", "Sent 3 file attachment(s)", ""}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NotifyingApp n;
    // Preference 4 is the presence that the router then skips with reason dnd.
    if (c.dnd) n.app().presence().update(json::Value::object({{"preference", 4}}));
    // A capture per case, so one case's log lines cannot satisfy the next case's check.
    text::LogCapture log;
    n.route(c.frame);
    auto toasts = n.payloads("chat:new-message");
    if (c.want) {
      ASSERT_EQ(toasts.size(), 1u);
      const json::Value& t = toasts[0];
      EXPECT_EQ((std::vector<std::string>{member(t, "sender_name"), member(t, "peer_id"), member(t, "chat_id"),
                                          member(t, "message"), member(t, "sender_image")}),
                *c.want);
      EXPECT_EQ(member(t, "scope"), "dm");
    } else {
      EXPECT_TRUE(toasts.empty());
    }
    // An empty expected log string means the case checks no log line.
    if (*c.log) {
      EXPECT_TRUE(log.contains(c.log)) << ::testing::PrintToString(log.lines());
    }
    // Message content must never reach the log; the meeting title is the content that would show
    // it.
    for (const std::string& l : log.lines()) EXPECT_EQ(l.find("Standup"), std::string::npos) << "content logged";
  }
  // A chat_read frame is not a direct message: it is skipped with reason type, its type quoted.
  EXPECT_TRUE([] {
    NotifyingApp n;
    text::LogCapture log;
    n.route(R"({"type":"chat_read","from":12})");
    return log.contains(R"([notify] dm skipped reason=type type="chat_read")");
  }());
  auth::ResetContacts();
}

// The chat service of the channel-message tests: one guild, two channels,
// one user; the guild answers 500 as often as `guildFailures` says.
struct GuildService {
  // Guards guildFailures across calls to answer.
  std::mutex mu;
  // Number of upcoming /api/v1/guilds/g1 requests answered 500; each failure uses one up.
  int guildFailures = 0;
  ScriptedResponse answer(const RecordedRequest& r) {
    ScriptedResponse resp;
    if (r.path == "/api/v1/guilds/g1") {
      std::lock_guard lock(mu);
      if (guildFailures > 0) {
        --guildFailures;
        resp.status = 500;
        resp.body = R"({"error":"down"})";
        return resp;
      }
      resp.body = R"({"id":"g1","name":"Design"})";
    } else if (r.path == "/api/v1/guilds/g1/channels") {
      // Besides channel_id and name, a channel may be listed with channel_id_str and channel_name,
      // as channel 6 is; the expected #random subtitle depends on that spelling being read.
      resp.body = R"([{"channel_id":5,"name":"general"},{"channel_id_str":"6","channel_name":"random"},{"name":"no id"}])";
    } else if (r.path == "/api/v1/guilds/g1/users") {
      // User 7's id comes as a string and still matches the numeric actor_id 7.
      resp.body = R"([{"id":"7","first_name":"Mara","last_name":"L","user_image":"https://img.example/7.png"},{"id":0,"name":"nobody"}])";
    } else {
      resp.status = 404;
    }
    return resp;
  }
};

// actor is pasted into the JSON raw, so passing "\"1\"" makes actor_id the string "1".
std::string channelFrame(const char* channel, const char* id, const char* actor = "7") {
  return std::string(R"({"type":"CHANNEL_MESSAGE_CREATED","guild_id":"g1","channel_id_str":")") + channel +
         R"(","actor_id":)" + actor + R"(,"message_id":")" + id + R"(","data":{"message":{"content":"hi all"}}})";
}

// Collects each request's target, path plus query, so the users request shows with
// ?include_inactive=true.
std::vector<std::string> paths(const std::vector<RecordedRequest>& requests) {
  std::vector<std::string> out;
  for (const auto& r : requests) out.push_back(r.target);
  return out;
}

TEST(NotificationRouting, ChannelMessagesLookTheirNamesUpOncePerGuild) {
  struct Case {
    const char* name;
    int guildFailures;
    const char* channels[2];
    std::vector<std::string> subtitles;
    std::vector<std::string> requests;
  };
  // The guild's users are requested with inactive users included, and before the guild and its
  // channels.
  const std::string users = "/api/v1/guilds/g1/users?include_inactive=true";
  // Case two: the first guild lookup gets 500, so the subtitle falls back to the guild ID g1; the
  // second message asks for the guild again but reuses the channels and users already fetched.
  const Case cases[] = {
      {"one lookup of each kind for two messages", 0, {"5", "6"},
       {"Design \xe2\x80\xa2 #general", "Design \xe2\x80\xa2 #random"},
       {users, "/api/v1/guilds/g1", "/api/v1/guilds/g1/channels"}},
      {"a failed lookup names by ID and is tried again", 1, {"5", "5"},
       {"g1 \xe2\x80\xa2 #general", "Design \xe2\x80\xa2 #general"},
       {users, "/api/v1/guilds/g1", "/api/v1/guilds/g1/channels", "/api/v1/guilds/g1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NotifyingApp n;
    GuildService service;
    service.guildFailures = c.guildFailures;
    n.chat.set_handler([&service](const RecordedRequest& r) { return service.answer(r); });
    n.route(channelFrame(c.channels[0], "m1"));
    // Waiting for the first toast before routing the second means the second sees the first's
    // cached names and the request list has a fixed order.
    ASSERT_TRUE(n.waitFor("chat:new-message", 1));
    n.route(channelFrame(c.channels[1], "m2"));
    ASSERT_TRUE(n.waitFor("chat:new-message", 2));
    auto toasts = n.payloads("chat:new-message");
    ASSERT_EQ(toasts.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(member(toasts[i], "subtitle"), c.subtitles[i]);
      EXPECT_EQ(member(toasts[i], "sender_name"), "Mara L");
      EXPECT_EQ(member(toasts[i], "sender_image"), "https://img.example/7.png");
      EXPECT_EQ(member(toasts[i], "sender_id"), "7");
      EXPECT_EQ(member(toasts[i], "message"), "hi all");
    }
    // The exact list proves each lookup ran once for the guild, apart from the retried guild
    // request.
    EXPECT_EQ(paths(n.chat.requests()), c.requests);
  }
}

TEST(NotificationRouting, ChannelMessagesWithoutActorOrGuild) {
  struct Case {
    const char* name;
    std::string frame;
    const char* sender;
    const char* subtitle;
    const char* message;
  };
  // Without actor_id the sender comes from the payload's sender_name, or else the generic name; a
  // numeric channel_id 5 still finds general; without guild_id the lookups are refused locally and
  // the subtitle is Channel 42.
  const Case cases[] = {
      {"no actor: the payload's name, no user list",
       R"({"type":"CHANNEL_MESSAGE","guild_id":"g1","channel_id_str":"5","message_id":"m1","data":{"message":{"sender_name":"Bo","content_type":"file"}}})",
       "Bo", "Design \xe2\x80\xa2 #general", "Sent a file"},
      {"no actor, no name", R"({"type":"CHANNEL_MESSAGE","guild_id":"g1","channel_id":5,"message_id":"m2"})",
       "New channel message", "Design \xe2\x80\xa2 #general", "New message"},
      {"no guild: refused locally, named by the channel",
       R"({"type":"CHANNEL_MESSAGE","channel_id_str":"42","actor_id":9,"message_id":"m3","data":{"message":{"content":"x"}}})",
       "User #9", "Channel 42", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NotifyingApp n;
    GuildService service;
    n.chat.set_handler([&service](const RecordedRequest& r) { return service.answer(r); });
    n.route(c.frame);
    ASSERT_TRUE(n.waitFor("chat:new-message", 1));
    auto t = n.payloads("chat:new-message").at(0);
    EXPECT_EQ(member(t, "sender_name"), c.sender);
    EXPECT_EQ(member(t, "subtitle"), c.subtitle);
    EXPECT_EQ(member(t, "message"), c.message);
    // A users list is fetched only for an actor within a guild, which none of these frames has.
    for (const auto& r : n.chat.requests()) EXPECT_EQ(r.path.find("/users"), std::string::npos);
  }
}

TEST(NotificationRouting, ChannelMessagesSkipTheirOwnAndDoNotDisturb) {
  NotifyingApp n;
  text::LogCapture log;
  // The quoted actor "1" still equals self_id 1.
  n.route(channelFrame("5", "m1", "\"1\""));
  EXPECT_TRUE(log.contains("[notify] channel skipped reason=self guild_id=g1 channel_id_str=5 message_id=m1 actor_id=1 self_id=1"));
  n.app().presence().update(json::Value::object({{"preference", 4}}));
  n.route(channelFrame("5", "m2"));
  EXPECT_TRUE(log.contains("[notify] channel skipped reason=dnd guild_id=g1 channel_id_str=5 message_id=m2"));
  n.app().shutdown();  // no lookup is left running
  EXPECT_TRUE(n.payloads("chat:new-message").empty());
  // Skipped messages start no lookups on the chat service.
  EXPECT_EQ(n.chat.request_count(), 0u);
}

TEST(NotificationRouting, ContactRequestsAndInvitations) {
  struct Case {
    const char* name;
    const char* frame;
    std::map<std::string, std::string> want;  // members of "chat:new-message"
  };
  // Traced outcomes: the type matches in lowercase; string IDs are accepted; an untagged sender is
  // named User 43, without the # of direct messages; an acceptance is keyed by request_id 9 and
  // named by first name; an invitation without invite_id falls back to event_id e5; with no IDs
  // the keys end empty, sender_id is 0 and guild_name falls back to guild_id g.
  const Case cases[] = {
      {"received, named by the tag", R"({"type":"contact_request_received","data":{"id":7,"user_id":42,"verevir":"sam"}})",
       {{"message_id", "contact-request:received:7"},
        {"message", "Sent you a contact request \xe2\x80\xa2 @sam"},
        {"sender_name", "sam"},
        {"sender_id", "42"},
        {"peer_id", "42"},
        {"chat_id", "42"},
        {"detail", "@sam"},
        {"request_id", "7"},
        {"user_id", "42"},
        {"target", "contact-requests"},
        {"contact_requests_tab", "pending-received"},
        {"badge_label", "Request"}}},
      {"received without names or tag", R"({"type":"CONTACT_REQUEST_RECEIVED","data":{"id":"8","user_id":"43"}})",
       {{"sender_name", "User 43"}, {"message", "Sent you a contact request"}, {"detail", "<missing>"}}},
      {"accepted", R"({"type":"CONTACT_REQUEST_ACCEPTED","data":{"request_id":9,"contact":{"user_id":44,"first_name":"Bo","verevir":"bo"}}})",
       {{"message_id", "contact-request:accepted:9"},
        {"message", "Accepted your contact request \xe2\x80\xa2 @bo"},
        {"sender_name", "Bo"},
        {"peer_id", "44"},
        {"target", "chat"},
        {"badge_label", "Accepted"},
        {"contact_requests_tab", "<missing>"}}},
      {"invitation by event ID", R"({"type":"GUILD_INVITE_RECEIVED","guild_id":"g","event_id":"e5","data":{"inviter":{"id":5,"display_name":"Ann"},"inviter_id":5,"guild":{"name":"Design"}}})",
       {{"message_id", "guild-invite:e5"},
        {"chat_id", "guild-invite-e5"},
        {"invite_id", "e5"},
        {"message", "Ann invited you to join the guild"},
        {"sender_id", "5"},
        {"inviter_id", "5"},
        {"guild_name", "Design"},
        {"target", "guild-invitations"}}},
      {"invitation without IDs, guild or inviter", R"({"type":"GUILD_INVITE_RECEIVED","guild_id":"g"})",
       {{"message_id", "guild-invite:"},
        {"chat_id", "guild-invite-"},
        {"message", "Invited you to join the guild"},
        {"sender_id", "0"},
        {"sender_name", "New message"},
        {"guild_name", "g"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NotifyingApp n;
    text::LogCapture log;
    n.route(c.frame);
    auto toasts = n.payloads("chat:new-message");
    ASSERT_EQ(toasts.size(), 1u);
    for (const auto& [key, value] : c.want) EXPECT_EQ(member(toasts[0], key), value) << key;
    // Focused: no native delivery, the outcome logged at once.
    EXPECT_TRUE(log.contains("dispatch ok"));
  }
  // One app for the frames that must stay silent: silent given as true or "1" (and "TRUE" in the
  // ordering test) and a declined request raise no toast and no [notify] line.
  NotifyingApp n;
  text::LogCapture log;
  for (const char* f : {R"({"type":"CONTACT_REQUEST_ACCEPTED","data":{"silent":true}})",
                        R"({"type":"CONTACT_REQUEST_ACCEPTED","data":{"silent":"1"}})",
                        R"({"type":"CONTACT_REQUEST_DECLINED","data":{"id":1,"user_id":2}})"}) {
    n.route(f);
  }
  EXPECT_TRUE(n.payloads("chat:new-message").empty());
  for (const std::string& l : log.lines()) EXPECT_EQ(l.find("[notify]"), std::string::npos) << l;
}

}  // namespace
}  // namespace tv::app
