// Each guild's voice snapshot: whether the user has joined the guild's
// voice and the guild's voice channels by channel ID text. It is changed
// under its own lock and lent, not copied, to the emission that delivers it
// (see ChannelChat::GuildVoiceSnapshot).
#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "app/channel_chat/channel_chat.h"
#include "internal/json/value_text.h"
#include "internal/text/log.h"
#include "internal/text/log_line.h"

namespace tv::app {
namespace {

json::Value freshGuildVoiceState(std::string_view guildID) {
  return json::Value::object({{"guild_id", guildID}, {"joined", false}, {"channels", json::Value::object()}});
}

}  // namespace

void ChannelChat::setGuildVoiceState(std::string_view guildID, const std::function<json::Value(json::Value)>& update) {
  if (guildID.empty()) return;
  std::unique_lock lock(guildVoiceMu_);
  auto it = guildVoice_.find(guildID);
  if (it == guildVoice_.end()) it = guildVoice_.emplace(std::string(guildID), nullptr).first;
  std::shared_ptr<GuildVoiceSnapshot>& stored = it->second;
  // A snapshot no emission is reading is replaced below in every case, so
  // it is taken out rather than copied; one still being read is copied and
  // left as it is.
  const bool inPlace = stored != nullptr && stored->lent.load(std::memory_order_acquire) == 0;
  json::Value current;
  if (inPlace) {
    current = std::move(stored->value);
  } else if (stored != nullptr) {
    current = stored->value;
  }
  if (!current.is_object() || current.empty()) current = freshGuildVoiceState(guildID);
  json::Value next = update ? update(std::move(current)) : std::move(current);
  if (!next.is_object() || next.empty()) next = freshGuildVoiceState(guildID);
  next.set("guild_id", guildID);
  const json::Value* channels = next.get("channels");
  if (channels == nullptr || !channels->is_object()) next.set("channels", json::Value::object());
  if (!inPlace) stored = std::make_shared<GuildVoiceSnapshot>();
  stored->value = std::move(next);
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
  struct GiveBack {
    GuildVoiceSnapshot& s;
    ~GiveBack() { s.lent.fetch_sub(1, std::memory_order_release); }
  } giveBack{*snapshot};
  const json::Value& value = snapshot->value;
  if (value.empty()) return;
  const json::Value* channels = value.get("channels");
  const std::size_t count = (channels != nullptr && channels->is_object()) ? channels->size() : 0;
  text::log_line("[voice-ws] emit guild voice snapshot source=%s guild_id=%s channels=%d joined=%v", source,
                   guildID, count, json::go_text(value.get("joined")));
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
