/*
 * Serializes the voice records straight into a caller's string through a Writer that wraps a
 * json::detail::Out cursor, which reserves room, writes raw bytes and commits them. Each record
 * method writes one object with its keys in ascending name order, and the first key has no leading
 * comma. A guild nests its channels, users and ID maps, and a channel nests its members. The
 * public functions make a Writer over the string for one record or collection, then extend or
 * return that string, so no intermediate JSON value is built.
 */
#include "app/voice/voice_snapshot.h"

#include <cstring>

#include "controllers/chat/identity.h"
#include "internal/json/write_out.h"

namespace tv::app {
namespace {

using json::detail::Out;

// Writes the records into one output cursor (a large guild's text is
// written in one pass, without a string per member).
class Writer {
 public:
  explicit Writer(std::string& out) : o_(out) {}

  // "key": (after a comma unless it is the object's first member). Keys
  // are the records' own ASCII names, written as they are.
  void key(std::string_view k, bool first = false) {
    // Room for the key plus a comma, two quotes and the colon: "muted" as a later key reserves 9
    // bytes and writes ,"muted": in full.
    char* p = o_.reserve(k.size() + 4);
    if (!first) *p++ = ',';
    *p++ = '"';
    std::memcpy(p, k.data(), k.size());
    p += k.size();
    *p++ = '"';
    *p++ = ':';
    o_.commit_to(p);
  }
  void text(std::string_view s) { json::detail::put_quoted(o_, s, json::detail::Invalid::kEscape); }
  void boolean(bool b) { o_.put(b ? std::string_view("true") : std::string_view("false")); }
  template <class Int>
  void number(Int n) {
    // 24 bytes hold any 64-bit decimal, which is at most 20 characters including its sign.
    char* p = o_.reserve(24);
    o_.commit_to(json::detail::put_decimal(p, n));
  }
  // An account ID as its decimal text; 0 (nobody) as null.
  void account(std::uint64_t id) {
    if (id == 0) {
      o_.put("null");
      return;
    }
    // Up to 20 digits plus two quotes fit in the 24 bytes reserved.
    char* p = o_.reserve(24);
    *p++ = '"';
    p = json::detail::put_decimal(p, id);
    *p++ = '"';
    o_.commit_to(p);
  }
  // Writes the time codec's string form, or an empty text when the codec does not give a string.
  void time(const encoding::Time& t) { text(chat::TimeCodec::write(t).as_string().value_or(std::string_view())); }
  void put(char c) { o_.put(c); }

  void user(const VoiceUserState& u) {
    o_.put('{');
    // Keys go in ascending order; user_id goes through account, so 0 writes null and any other ID
    // writes a quoted decimal.
    key("active", true);
    boolean(u.Active);
    key("connection_count");
    number(u.ConnectionCount);
    key("deafened");
    boolean(u.Deafened);
    key("guild_id");
    text(u.GuildID);
    key("joined_at");
    time(u.JoinedAt);
    key("muted");
    boolean(u.Muted);
    key("recording_enabled");
    boolean(u.RecordingEnabled);
    key("screen_sharing");
    boolean(u.ScreenSharing);
    key("speaking");
    boolean(u.Speaking);
    key("updated_at");
    time(u.UpdatedAt);
    key("user_id");
    account(u.UserID);
    key("video_enabled");
    boolean(u.VideoEnabled);
    key("voice_channel_id");
    number(u.VoiceChannelID);
    key("voice_channel_id_str");
    text(u.VoiceChannelIDStr);
    o_.put('}');
  }

  void channel(const VoiceChannelState& c) {
    o_.put('{');
    key("channel_id_str", true);
    text(c.ChannelIDStr);
    key("members");
    o_.put('[');
    for (std::size_t i = 0; i < c.Members.size(); ++i) {
      // Commas go only between members, so an empty list writes [].
      if (i > 0) o_.put(',');
      user(c.Members[i]);
    }
    o_.put(']');
    key("name");
    text(c.Name);
    key("rtc_id");
    text(c.RTCID);
    o_.put('}');
  }

  // {"<id>":<value>,...} of a map keyed by account ID.
  template <class Map, class WriteValue>
  void idMap(const Map& map, WriteValue writeValue) {
    o_.put('{');
    bool first = true;
    for (const auto& [id, value] : map) {
      if (!first) o_.put(',');
      first = false;
      // Each key is the ID's quoted decimal text, since JSON object keys must be strings.
      account(id);
      o_.put(':');
      writeValue(value);
    }
    o_.put('}');
  }

  void session(const ActiveVoiceSession& s) {
    o_.put('{');
    key("channel_id_str", true);
    text(s.ChannelIDStr);
    key("connected");
    boolean(s.Connected);
    key("guild_id");
    text(s.GuildID);
    key("media");
    o_.put('{');
    key("camera_enabled", true);
    boolean(s.Media.CameraEnabled);
    key("deafened");
    boolean(s.Media.Deafened);
    key("mic_enabled");
    boolean(s.Media.MicEnabled);
    key("recording_enabled");
    boolean(s.Media.RecordingEnabled);
    key("screen_enabled");
    boolean(s.Media.ScreenEnabled);
    key("speaking");
    boolean(s.Media.Speaking);
    o_.put('}');
    key("rtc_id");
    text(s.RTCID);
    o_.put('}');
  }

  void guild(const GuildVoiceStateModel& m) {
    o_.put('{');
    key("channels", true);
    o_.put('{');
    bool first = true;
    // Channels are keyed by their ID text, written quoted and escaped like any other text, in the
    // map's ascending order.
    for (const auto& [id, c] : m.Channels) {
      if (!first) o_.put(',');
      first = false;
      text(id);
      o_.put(':');
      channel(c);
    }
    o_.put('}');
    key("guild_id");
    text(m.GuildID);
    key("joined");
    boolean(m.Joined);
    key("online_users");
    // The three maps share idMap and differ only in how each value is written.
    idMap(m.OnlineUsers, [this](bool b) { boolean(b); });
    key("presence_statuses");
    idMap(m.PresenceStatuses, [this](std::int64_t status) { number(status); });
    key("users");
    idMap(m.Users, [this](const VoiceUserState& u) { user(u); });
    o_.put('}');
  }

 private:
  Out o_;
};

}  // namespace

// Each call builds its own Writer over out and appends one record after whatever out already
// holds.
void appendVoiceUser(std::string& out, const VoiceUserState& u) { Writer(out).user(u); }
void appendVoiceChannel(std::string& out, const VoiceChannelState& c) { Writer(out).channel(c); }
void appendGuildVoiceState(std::string& out, const GuildVoiceStateModel& m) { Writer(out).guild(m); }

std::string voiceSessionJSON(const ActiveVoiceSession& s) {
  std::string out;
  Writer(out).session(s);
  return out;
}

std::string guildSnapshotJSON(std::string_view guildID, const GuildVoiceStateModel& state, std::string_view reason,
                              const SnapshotExtras& extras) {
  std::string out;
  // About what the guild's online members and voice users take, so that a
  // large guild's text is not copied over while it grows.
  out.reserve(256 + 50 * state.OnlineUsers.size() + 900 * state.Users.size());
  {
    // The inner scope ends the Writer's lifetime before out is returned.
    Writer w(out);
    w.put('{');
    w.key("guild_id", true);
    w.text(guildID);
    w.key("state");
    w.guild(state);
    w.key("reason");
    w.text(reason);
    // The extras follow guild_id, state and reason in a fixed order, and each is written only when
    // set.
    if (extras.channelIDStr != nullptr) {
      w.key("channel_id_str");
      w.text(*extras.channelIDStr);
    }
    if (extras.channelState != nullptr) {
      w.key("channel_state");
      w.channel(*extras.channelState);
    }
    if (extras.userID) {
      w.key("user_id");
      // The signed user ID is cast to unsigned; 0 writes null, as account does for nobody.
      w.account(static_cast<std::uint64_t>(*extras.userID));
    }
    if (extras.status) {
      w.key("status");
      w.number(*extras.status);
    }
    if (extras.user != nullptr) {
      w.key("user");
      w.user(*extras.user);
    }
    w.put('}');
  }
  return out;
}

std::string voiceUsersJSON(const std::vector<VoiceUserState>& users) {
  std::string out;
  {
    Writer w(out);
    w.put('[');
    for (std::size_t i = 0; i < users.size(); ++i) {
      if (i > 0) w.put(',');
      w.user(users[i]);
    }
    w.put(']');
  }
  return out;
}

std::string guildVoiceStatesJSON(const std::map<std::string, GuildVoiceStateModel>& guilds) {
  std::string out;
  {
    Writer w(out);
    w.put('{');
    bool first = true;
    // Guilds are keyed by their ID text in ascending map order, and each is written the way guild
    // writes it.
    for (const auto& [id, m] : guilds) {
      if (!first) w.put(',');
      first = false;
      w.text(id);
      w.put(':');
      w.guild(m);
    }
    w.put('}');
  }
  return out;
}

}  // namespace tv::app
