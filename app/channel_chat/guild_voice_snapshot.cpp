// Each guild's voice snapshot: whether the user has joined the guild's
// voice and the guild's voice channels by channel ID text. It is changed
// under its own lock and lent, not copied, to the emission that delivers it
// (see ChannelChat::GuildVoiceSnapshot).
#include <atomic>
#include <memory>
#include <optional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "app/channel_chat/channel_chat.h"
#include "app/channel_chat/voice_log_line.h"
#include "internal/json/value_text.h"
#include "internal/text/log.h"
#include "internal/text/log_line.h"

namespace tv::app {
namespace {

json::Value freshGuildVoiceState(std::string_view guildID) {
  return json::Value::object({{"guild_id", guildID}, {"joined", false}, {"channels", json::Value::object()}});
}

// Value::set of a snapshot's member: one already there (as it is after the
// first update) is found by a plain scan of the few keys and written over.
void setMember(json::Value& object, std::string_view key, json::Value v) {
  if (json::Value* m = object.get(key)) {
    *m = std::move(v);
  } else {
    object.set(key, std::move(v));
  }
}

// A snapshot's members in their places, when it holds exactly "channels",
// "guild_id" and "joined" as a map (as every snapshot does after its first
// update): they are reached without a lookup each.
template <class V>
struct Slots {
  V* channels = nullptr;
  V* guild = nullptr;
  V* joined = nullptr;
};
template <class V>
auto slotsOf(V& snapshot) {
  Slots<V> out;
  if (!snapshot.is_map() || snapshot.size() != 3) return out;
  const auto m = snapshot.members();
  if (m[0].key() != "channels" || m[1].key() != "guild_id" || m[2].key() != "joined") return out;
  out.channels = &m[0].value;
  out.guild = &m[1].value;
  out.joined = &m[2].value;
  return out;
}

// The log line's text of "joined": a flag as "true" or "false", anything
// else in its default form.
std::string_view joinedText(const json::Value* joined, std::string& other) {
  if (const auto b = joined != nullptr ? joined->as_bool() : std::nullopt) return *b ? "true" : "false";
  other = json::go_text(joined);
  return other;
}

}  // namespace

template <class Update>
std::shared_ptr<ChannelChat::GuildVoiceSnapshot> ChannelChat::updateGuildVoiceState(std::string_view guildID,
                                                                                     Update&& update, bool lend) {
  if (guildID.empty()) return nullptr;
  std::unique_lock lock(guildVoiceMu_);
  auto it = guildVoice_.findKept(guildID);
  if (it == guildVoice_.end()) it = guildVoice_.emplace(std::string(guildID), nullptr).first;
  std::shared_ptr<GuildVoiceSnapshot>& stored = it->second;
  // A snapshot no emission is reading is replaced below in every case, so
  // it is taken out rather than copied; one still being read is copied and
  // left as it is.
  const bool inPlace = stored != nullptr && stored->lent.load(std::memory_order_acquire) == 0;
  json::Value next;
  if (inPlace) {
    next = std::move(stored->value);
  } else if (stored != nullptr) {
    next = stored->value;
  }
  if (!next.is_object() || next.empty()) next = freshGuildVoiceState(guildID);
  update(next);
  if (!next.is_object() || next.empty()) next = freshGuildVoiceState(guildID);
  if (const auto slots = slotsOf(next); slots.guild != nullptr && slots.channels->is_object()) {
    // The guild's ID text, written over only when it differs.
    if (slots.guild->as_string() != guildID) *slots.guild = guildID;
  } else {
    setMember(next, "guild_id", guildID);
    const json::Value* channels = next.get("channels");
    if (channels == nullptr || !channels->is_object()) next.set("channels", json::Value::object());
  }
  if (!inPlace) stored = std::make_shared<GuildVoiceSnapshot>();
  stored->value = std::move(next);
  if (!lend) return nullptr;
  stored->lent.fetch_add(1, std::memory_order_relaxed);
  return stored;
}

void ChannelChat::setGuildVoiceState(std::string_view guildID, const std::function<json::Value(json::Value)>& update) {
  updateGuildVoiceState(guildID, [&update](json::Value& s) {
    if (update) s = update(std::move(s));
  });
}

void ChannelChat::putGuildVoiceChannel(std::string_view guildID, const json::Value& data, std::string_view channelID,
                                       const json::Value& rawChannelID, std::string_view source) {
  if (guildID.empty()) return;
  {
    // A snapshot no emission is reading, of the usual form and of this
    // guild, is written in place, without the general steps' taking it out
    // and putting it back and their checks before and after: the same
    // changes, as below.
    std::unique_lock lock(guildVoiceMu_);
    const auto it = guildVoice_.findKept(guildID);
    GuildVoiceSnapshot* stored = it != guildVoice_.end() ? it->second.get() : nullptr;
    if (stored != nullptr && stored->lent.load(std::memory_order_acquire) == 0) {
      const auto slots = slotsOf(stored->value);
      if (slots.channels != nullptr && slots.channels->is_object() && slots.guild->as_string() == guildID) {
        *slots.joined = true;
        putVoiceChannelEntry(*slots.channels, &data, channelID, &rawChannelID);
        stored->lent.fetch_add(1, std::memory_order_relaxed);
        std::shared_ptr<GuildVoiceSnapshot> lent = it->second;
        lock.unlock();
        emitLentGuildVoiceState(std::move(lent), guildID, source);
        return;
      }
    }
  }
  auto put = [&](json::Value& s) {
    if (const auto slots = slotsOf(s); slots.channels != nullptr && slots.channels->is_object()) {
      *slots.joined = true;
      putVoiceChannelEntry(*slots.channels, &data, channelID, &rawChannelID);
      return;
    }
    setMember(s, "joined", true);
    json::Value* channels = s.get("channels");
    if (channels == nullptr || !channels->is_object()) channels = s.set("channels", json::Value::object());
    putVoiceChannelEntry(*channels, &data, channelID, &rawChannelID);
  };
  // The snapshot this update left is the one that goes out: it is lent
  // before the lock goes, rather than looked up again under a second hold.
  if (auto lent = updateGuildVoiceState(guildID, put, true)) emitLentGuildVoiceState(std::move(lent), guildID, source);
}

json::Value ChannelChat::getGuildVoiceState(std::string_view guildID) const {
  if (guildID.empty()) return json::Value::object();
  std::shared_lock lock(guildVoiceMu_);
  auto it = guildVoice_.find(guildID);
  if (it == guildVoice_.end() || it->second == nullptr) return json::Value::object();
  return it->second->value;
}

void ChannelChat::emitGuildVoiceState(std::string_view guildID, std::string_view source) {
  if (guildID.empty()) return;
  std::shared_ptr<GuildVoiceSnapshot> snapshot;
  {
    std::shared_lock lock(guildVoiceMu_);
    auto it = guildVoice_.find(guildID);
    if (it == guildVoice_.end() || it->second == nullptr) return;
    snapshot = it->second;
    snapshot->lent.fetch_add(1, std::memory_order_relaxed);
  }
  emitLentGuildVoiceState(std::move(snapshot), guildID, source);
}

void ChannelChat::emitLentGuildVoiceState(std::shared_ptr<GuildVoiceSnapshot> snapshot, std::string_view guildID,
                                          std::string_view source) {
  struct GiveBack {
    GuildVoiceSnapshot& s;
    ~GiveBack() { s.lent.fetch_sub(1, std::memory_order_release); }
  } giveBack{*snapshot};
  const json::Value& value = snapshot->value;
  if (value.empty()) return;
  const auto slots = slotsOf(value);
  const json::Value* channels = slots.channels != nullptr ? slots.channels : value.get("channels");
  const json::Value* joined = slots.joined != nullptr ? slots.joined : value.get("joined");
  const std::size_t count = (channels != nullptr && channels->is_object()) ? channels->size() : 0;
  {
    std::string other;
    VoiceLogLine line;
    line.putAll("[voice-ws] emit guild voice snapshot source=", source, " guild_id=", guildID, " channels=",
                VoiceLogLine::Digits(count), " joined=", joinedText(joined, other));
  }
  services().emitter.emit("channel_chat_guild_voice_state", value);
}

void ChannelChat::clearAllGuildVoiceState(std::string_view reason) {
  std::size_t guilds = 0;
  {
    std::unique_lock lock(guildVoiceMu_);
    guilds = guildVoice_.size();
    guildVoice_.clear();
  }
  text::log_printf("[voice-ws] cleared guild voice cache reason=%s guilds=%d", reason, guilds);
}

std::size_t ChannelChat::guildVoiceStateCount() const {
  std::shared_lock lock(guildVoiceMu_);
  return guildVoice_.size();
}

}  // namespace tv::app
