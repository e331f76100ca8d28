// Channel chat session operations: joining and leaving channels on the
// realtime socket, history over the socket and over the chat service, and
// the pin operations. The joined channels are remembered with the connection
// each one's join went out on, so every new realtime session joins them again.
// Every join call writes its JOIN_CHANNEL (the server answers each with
// CHANNEL_JOINED), except when the new connection's rejoin pass sent that very
// join on the same connection while the call waited for it. A history
// request's identifier waits in its table until the inbound routing hands it
// back with the history.
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include "app/channel_chat/channel_chat.h"
#include "app/binding/rows.h"
#include "app/realtime/outbound_send.h"
#include "app/binding/typed_binding.h"
#include "controllers/rows/service.h"
#include "controllers/tessik/channel_messages.h"
#include "internal/text/log.h"
#include "internal/text/text.h"

namespace tv::app {

namespace {

// The text returned when no realtime connection could be had.
constexpr std::string_view kNotConnected = "online WS not connected";
// Pin page size used when the requested limit lies outside 1..100.
constexpr std::int64_t kDefaultPinsPage = 50;

// Version 1 frame. Guild and channel go in as given, so each caller decides what is trimmed.
json::Value channelFrame(std::string_view type, std::string_view guild, std::string_view channel) {
  return json::Value::object({{"type", type}, {"v", 1}, {"guild_id", guild}, {"channel_id_str", channel}});
}

// The two refusals of join, leave and history: the guild as passed, the
// channel trimmed. Empty when the arguments are usable.
std::string channelRefusal(std::string_view guild, std::string_view channel) {
  // The guild is only checked for emptiness, not trimmed, so "  " passes. A channel of "  " passes
  // the first check and is refused by the second.
  if (guild.empty() || channel.empty()) return "guild_id and channel_id_str required";
  if (text::trim(channel).empty()) return "channel_id_str required";
  return {};
}

}  // namespace

// Plain concatenation with no trimming: ("g","c") gives "g:c", and ("","") gives ":".
std::string channelChatKey(std::string_view guild, std::string_view channel) {
  std::string key;
  key.reserve(guild.size() + channel.size() + 1);
  key.append(guild).append(":").append(channel);
  return key;
}

// A snapshot of the joined keys, taken under the shared lock, in the table's own order.
std::vector<std::string> ChannelChat::joinedChannels() const {
  std::shared_lock lock(joinedMu_);
  std::vector<std::string> keys;
  keys.reserve(joined_.size());
  for (const auto& entry : joined_) keys.push_back(entry.first);
  return keys;
}

// Holds the membership lock for the whole pass, so joins and leaves wait until it is done. A key
// is due when its join was last sent on a different connection. Each successful send marks the key
// with this connection as both sent-on and rejoined-on. A failed send leaves the key due, so a
// later pass retries it.
void ChannelChat::rejoinChannelsOn(const WSConnectionPtr& conn, const std::function<bool(std::string_view key)>& send) {
  std::lock_guard membership(membershipMu_);
  std::vector<std::string> due;
  {
    std::shared_lock lock(joinedMu_);
    for (const auto& [key, joined] : joined_)
      if (joined.sentOn != conn->Id) due.push_back(key);
  }
  // The table lock is not held while send runs; it is taken again only to record the result.
  for (const std::string& key : due) {
    if (!send(key)) continue;
    std::unique_lock lock(joinedMu_);
    // A session reset may have emptied the table meanwhile.
    if (auto it = joined_.find(key); it != joined_.end()) it->second = {conn->Id, conn->Id};
  }
}

// One pending identifier per guild and channel; a second request for the same channel replaces the
// first, so only the latest one is handed back.
void ChannelChat::rememberHistoryRequest(std::string_view guildID, std::string_view channelID, std::string requestID) {
  std::lock_guard lock(historyMu_);
  historyRequests_[channelChatKey(guildID, channelID)] = std::move(requestID);
}

// Removes the identifier it returns. A later history frame for the same channel then gets the
// empty text.
std::string ChannelChat::takeChannelHistoryRequest(std::string_view guildID, std::string_view channelID) {
  std::lock_guard lock(historyMu_);
  auto it = historyRequests_.find(channelChatKey(guildID, channelID));
  if (it == historyRequests_.end()) return {};
  std::string id = std::move(it->second);
  historyRequests_.erase(it);
  return id;
}

// Refuses without an access token. With a live connection it reports "active" and emits the unread
// cache again. Otherwise it clears all guild voice state, starts a reconnect and returns without
// waiting for it.
std::string ChannelChat::ConnectChannelChat() {
  if (services().accessToken().empty()) return "access token unavailable";
  text::log_print("[channel-chat] ConnectChannelChat start");
  if (services().realtimeConnection()) {
    services().emitter.emit("channel_chat_status", json::Value::object({{"status", "active"}}));
    emitChannelUnreadCache("connect:active");
    text::log_print("[channel-chat] ConnectChannelChat active");
    return {};
  }
  text::log_print("[channel-chat] ConnectChannelChat online ws unavailable -> reconnect");
  clearAllGuildVoiceState("connect_reconnect");
  services().connectRealtime("channel_connect_no_socket");
  emitChannelUnreadCache("connect:reconnect");
  return {};
}

// Only reports "closed"; the socket and the joined table are left as they are.
void ChannelChat::DisconnectChannelChat() {
  services().emitter.emit("channel_chat_status", json::Value::object({{"status", "closed"}}));
}

std::string ChannelChat::JoinChannelChat(std::string_view guildID, std::string_view channelID) {
  if (std::string refusal = channelRefusal(guildID, channelID); !refusal.empty()) return refusal;
  const std::string guild(guildID);
  const std::string channel(text::trim(channelID));
  // The key is built from the guild as passed and the trimmed channel; LeaveChannelChat builds it
  // the same way.
  const std::string key = channelChatKey(guild, channel);
  // Read where a rejoin pass last sent this join while no pass is under way,
  // so a pass's write is either recorded here or comes after the call began.
  std::string rejoinedBefore;
  {
    std::lock_guard membership(membershipMu_);
    std::unique_lock lock(joinedMu_);
    // Indexing inserts the entry when it is absent. The channel is therefore remembered before any
    // send, and a join whose send fails is still taken up by the next rejoin pass.
    rejoinedBefore = joined_[key].rejoinedOn;
  }
  json::Value frame = channelFrame("JOIN_CHANNEL", guild, channel);
  OutboundSendSteps steps;
  steps.noSocketLabel = "join_channel_no_socket";
  steps.writeFailedLabel = "join_channel_enqueue_failed";
  steps.unavailableText = kNotConnected;
  // A repeated join goes out again. The one join not written is the one the
  // connection's rejoin pass sent on this same connection after this call
  // began (the call waited for that connection, or raced its pass): the
  // server would otherwise get it twice. A channel left meanwhile is not
  // joined behind its leave.
  steps.write = [&](const WSConnectionPtr& conn, const json::Value& f) -> Error {
    std::lock_guard membership(membershipMu_);
    {
      std::shared_lock lock(joinedMu_);
      auto it = joined_.find(key);
      // The entry is gone, so a leave ran after this call began: nothing is written, and success
      // is reported.
      if (it == joined_.end()) return {};
      // Example: the call began with rejoinedBefore "" and a pass on connection "c7" then sent
      // this join, so rejoinedOn is "c7" and the write is skipped. Had rejoinedOn already been
      // "c7" when the call began, the join is written again.
      if (it->second.rejoinedOn == conn->Id && rejoinedBefore != conn->Id) return {};
    }
    // Written while holding the membership lock, so no rejoin pass or leave can come between the
    // check and the write.
    if (Error err = conn->EnqueueMessage(f)) return err;
    std::unique_lock lock(joinedMu_);
    // Recording the connection means a rejoin pass on this same connection will not send the join
    // a second time.
    if (auto it = joined_.find(key); it != joined_.end()) it->second.sentOn = conn->Id;
    return {};
  };
  steps.firstFailed = [&](const Error& err) {
    text::log_printf("[channel-chat] JoinChannelChat enqueue failed first_try guild_id=%s channel_id_str=%s err=%v", guild,
                     channel, err);
  };
  steps.retrying = [&](bool sameConn) {
    text::log_printf("[channel-chat] JoinChannelChat retry conn guild_id=%s channel_id_str=%s same_conn=%t", guild,
                     channel, sameConn);
  };
  steps.retryFailed = [&](const Error& err) {
    text::log_printf("[channel-chat] JoinChannelChat enqueue failed retry guild_id=%s channel_id_str=%s err=%v", guild,
                     channel, err);
  };
  return services().sendRealtime(frame, steps);
}

// The entry is removed first, under the membership lock, so no later rejoin pass sends this
// channel again. This happens even when no connection exists, and that case returns success.
std::string ChannelChat::LeaveChannelChat(std::string_view guildID, std::string_view channelID) {
  if (std::string refusal = channelRefusal(guildID, channelID); !refusal.empty()) return refusal;
  const std::string guild(guildID);
  const std::string channel(text::trim(channelID));
  std::lock_guard membership(membershipMu_);
  {
    std::unique_lock lock(joinedMu_);
    joined_.erase(channelChatKey(guild, channel));
  }
  WSConnectionPtr conn = services().realtimeConnection();
  if (!conn) return {};
  // A failed write returns its message, but the channel stays removed from the joined table.
  if (Error err = conn->EnqueueMessage(channelFrame("LEAVE_CHANNEL", guild, channel))) return err.message();
  return {};
}

namespace {

constexpr std::string_view kPinRefusal = "guild_id, channel_id_str and message_id are required";

}  // namespace

// All three ids are trimmed and the reason is optional. The operation then goes through
// SendChannelChatOp, so its channel-key fix-up and logging apply.
std::string ChannelChat::PinChannelMessageWS(std::string_view guildID, std::string_view channelID,
                                     std::string_view messageID, std::string_view reason) {
  const std::string_view guild = text::trim(guildID), channel = text::trim(channelID), message = text::trim(messageID);
  if (guild.empty() || channel.empty() || message.empty()) return std::string(kPinRefusal);
  json::Value op = channelFrame("PIN_CHANNEL_MESSAGE", guild, channel);
  op.set("message_id", message);
  if (std::string_view r = text::trim(reason); !r.empty()) op.set("pinned_reason", r);
  return SendChannelChatOp(&op);
}

std::string ChannelChat::UpdateChannelPinWS(std::string_view guildID, std::string_view channelID,
                                    std::string_view messageID, std::string_view reason) {
  const std::string_view guild = text::trim(guildID), channel = text::trim(channelID), message = text::trim(messageID);
  if (guild.empty() || channel.empty() || message.empty()) return std::string(kPinRefusal);
  json::Value op = channelFrame("UPDATE_CHANNEL_PIN", guild, channel);
  op.set("message_id", message);
  // The reason is always set, even when it is empty.
  op.set("pinned_reason", text::trim(reason));
  return SendChannelChatOp(&op);
}

std::string ChannelChat::UnpinChannelMessageWS(std::string_view guildID, std::string_view channelID,
                                       std::string_view messageID) {
  const std::string_view guild = text::trim(guildID), channel = text::trim(channelID), message = text::trim(messageID);
  if (guild.empty() || channel.empty() || message.empty()) return std::string(kPinRefusal);
  json::Value op = channelFrame("UNPIN_CHANNEL_MESSAGE", guild, channel);
  op.set("message_id", message);
  return SendChannelChatOp(&op);
}

// "older" continues from the stored cursor. Any other mode, the empty one included, starts again
// from the latest page.
std::string ChannelChat::FetchChannelPinsWS(std::string_view guildID, std::string_view channelID, std::int64_t limit,
                                    std::string_view mode) {
  const std::string guild(text::trim(guildID)), channel(text::trim(channelID));
  const std::string pageMode = text::to_lower(text::trim(mode));
  if (guild.empty() || channel.empty()) return "guild_id and channel_id_str are required";
  json::Value op = channelFrame("FETCH_CHANNEL_PINS", guild, channel);
  // Example: a limit of 0 or 250 sends 50; a limit of 100 sends 100.
  op.set("limit", limit >= 1 && limit <= 100 ? limit : kDefaultPinsPage);
  // Both cursor fields are always present and blank on a latest-page request. They are also part
  // of the pins repeat key.
  op.set("before_pinned_at", "");
  op.set("before_message_id", "");
  if (pageMode == "older") {
    channelPinCursor cursor = getChannelPinCursor(guild, channel);
    // Without a complete cursor that still has more pages, nothing is sent and success is
    // returned.
    if (!cursor.HasMore || cursor.BeforePinnedAt.empty() || cursor.BeforeMessageID.empty()) {
      text::log_printf("[channel-chat] FetchChannelPinsWS skip older no_cursor guild_id=%s channel_id_str=%s", guild,
                       channel);
      return {};
    }
    op.set("before_pinned_at", cursor.BeforePinnedAt);
    op.set("before_message_id", cursor.BeforeMessageID);
    // Only the mode changes here; the cursor values are the ones just placed on the frame.
    updateChannelPinCursor(guild, channel, cursor.BeforePinnedAt, cursor.BeforeMessageID, cursor.HasMore, "older");
    return SendChannelChatOp(&op);
  }
  // The cursor is reset to a latest-page state before the send. It stays reset even when the send
  // fails or is skipped as a repeat.
  resetChannelPinCursor(guild, channel);
  updateChannelPinCursor(guild, channel, "", "", false, "latest");
  return SendChannelChatOp(&op);
}

std::string ChannelChat::FetchChannelHistoryWS(std::string_view guildID, std::string_view channelID, std::int64_t limit,
                                       std::string_view before, std::string_view requestID) {
  if (std::string refusal = channelRefusal(guildID, channelID); !refusal.empty()) return refusal;
  const std::string guild(guildID);
  const std::string channel(text::trim(channelID));
  const std::string beforeText(before);
  const std::string request(requestID);
  json::Value frame = channelFrame("FETCH_CHANNEL_HISTORY", guild, channel);
  // The limit is sent unchecked; "before" goes out only when it is non-empty.
  frame.set("limit", limit);
  if (!beforeText.empty()) frame.set("before", beforeText);
  OutboundSendSteps steps;
  steps.noSocketLabel = "fetch_history_no_socket";
  steps.writeFailedLabel = "fetch_history_enqueue_failed";
  steps.unavailableText = kNotConnected;
  // Stored once a connection is in hand (not when none came), before the write.
  steps.beforeWrite = [&](json::Value&) {
    // Stored before the write, so a frame answered quickly still finds its identifier.
    if (!request.empty()) rememberHistoryRequest(guild, channel, request);
  };
  steps.firstFailed = [&](const Error& err) {
    text::log_printf(
        "[channel-chat] FetchChannelHistoryWS enqueue failed first_try guild_id=%s channel_id_str=%s before=%s "
        "request_id=%s err=%v",
        guild, channel, beforeText, request, err);
  };
  steps.retrying = [&](bool sameConn) {
    text::log_printf("[channel-chat] FetchChannelHistoryWS retry conn guild_id=%s channel_id_str=%s same_conn=%t", guild,
                     channel, sameConn);
  };
  steps.retryFailed = [&](const Error& err) {
    text::log_printf(
        "[channel-chat] FetchChannelHistoryWS enqueue failed retry guild_id=%s channel_id_str=%s before=%s "
        "request_id=%s err=%v",
        guild, channel, beforeText, request, err);
  };
  return services().sendRealtime(frame, steps);
}

namespace {

// The channel appears under both channel keys, with the result under the given key.
json::Value channelEvent(std::string_view guild, std::string_view channel, std::string_view key, json::Value value) {
  json::Value payload = json::Value::object({{"guild_id", guild}, {"channel_id", channel}, {"channel_id_str", channel}});
  payload.set(key, std::move(value));
  return payload;
}

}  // namespace

// Ids are not trimmed. Limit and bucket enter the query only when positive, and "before" only when
// non-empty.
std::string ChannelChat::FetchChannelMessages(std::string_view guildID, std::string_view channelID, std::int64_t limit,
                                      std::string_view before, std::int64_t bucket) {
  if (guildID.empty() || channelID.empty()) return "guild_id and channel_id required";
  rows::QueryValues query;
  if (limit > 0) query["limit"] = std::to_string(limit);
  if (!before.empty()) query["before"] = std::string(before);
  if (bucket > 0) query["bucket"] = std::to_string(bucket);
  // Checked before any request is made.
  if (services().client(rows::ClientKind::kAPI) == nullptr) return "chat service client unavailable";
  const rows::ArgValue scoped[] = {std::string(guildID), std::string(channelID), query};
  rows::Outcome result = runRow(services(), tessik::ListChannelMessages, scoped);
  if (result.err && result.answered && result.status == 404) {
    // The guild-scoped path is not known for this channel: once more by the
    // channel alone; its outcome is the one reported.
    const rows::ArgValue byChannel[] = {std::string(channelID), query};
    result = runRow(services(), tessik::ListChannelMessagesByChannel, byChannel);
  }
  // Checked in order: the call's own error, no reply, then the service's error text. Only a full
  // answer is emitted.
  if (result.err) return result.err.message();
  if (!result.answered) return "no reply from the chat service";
  if (!result.error.empty()) return result.error;
  services().emitter.emit("channel_chat_history",
                          channelEvent(guildID, channelID, "messages", std::move(result.response)));
  return {};
}

// Fetches one message by id, with the same checks and error order as FetchChannelMessages but with
// no fallback path.
std::string ChannelChat::FetchChannelMessage(std::string_view guildID, std::string_view channelID,
                                     std::string_view messageID) {
  if (guildID.empty() || channelID.empty() || messageID.empty()) return "guild_id, channel_id, message_id required";
  if (services().client(rows::ClientKind::kAPI) == nullptr) return "chat service client unavailable";
  const rows::ArgValue args[] = {std::string(guildID), std::string(channelID), std::string(messageID)};
  rows::Outcome result = runRow(services(), tessik::GetChannelMessageByID, args);
  if (result.err) return result.err.message();
  if (!result.answered) return "no reply from the chat service";
  if (!result.error.empty()) return result.error;
  services().emitter.emit("channel_chat_message",
                          channelEvent(guildID, channelID, "message", std::move(result.response)));
  return {};
}

namespace {

// The bound name of each session operation.
constexpr BoundOperation<ChannelChat> kChannelChatSessionOperations[] = {
    bind<&ChannelChat::ConnectChannelChat>("ConnectChannelChat"),
    bind<&ChannelChat::DisconnectChannelChat>("DisconnectChannelChat"),
    bind<&ChannelChat::JoinChannelChat>("JoinChannelChat"),
    bind<&ChannelChat::LeaveChannelChat>("LeaveChannelChat"),
    bind<&ChannelChat::PinChannelMessageWS>("PinChannelMessageWS"),
    bind<&ChannelChat::UpdateChannelPinWS>("UpdateChannelPinWS"),
    bind<&ChannelChat::UnpinChannelMessageWS>("UnpinChannelMessageWS"),
    bind<&ChannelChat::FetchChannelPinsWS>("FetchChannelPinsWS"),
    bind<&ChannelChat::FetchChannelHistoryWS>("FetchChannelHistoryWS"),
    bind<&ChannelChat::FetchChannelMessages>("FetchChannelMessages"),
    bind<&ChannelChat::FetchChannelMessage>("FetchChannelMessage"),
};

}  // namespace

// Called from addOperations after SendChannelChatOp is registered.
void ChannelChat::addSessionOperations(platform::Bindings& bindings) {
  registerAll("App", *this, kChannelChatSessionOperations, bindings);
}

}  // namespace tv::app
