// Channel chat session operations: joining and leaving channels on the
// realtime socket, history over the socket and over the chat service, and
// the pin operations. The joined channels are remembered so every new
// realtime session joins them again; a history request's identifier waits in
// its table until the inbound routing hands it back with the history.
#include <mutex>
#include <string>
#include <utility>

#include "app/app.h"

namespace tv::app {

std::string channelChatKey(std::string_view guild, std::string_view channel) {
  std::string key;
  key.reserve(guild.size() + channel.size() + 1);
  key.append(guild).append(":").append(channel);
  return key;
}

std::string App::takeChannelHistoryRequest(std::string_view guildID, std::string_view channelID) {
  std::lock_guard lock(channelHistoryMu);
  if (!channelHistoryReqs) return {};
  auto it = channelHistoryReqs->find(channelChatKey(guildID, channelID));
  if (it == channelHistoryReqs->end()) return {};
  std::string id = std::move(it->second);
  channelHistoryReqs->erase(it);
  return id;
}

}  // namespace tv::app
