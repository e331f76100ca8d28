#pragma once
// Channel chat: the guild channels the user has joined on the realtime
// socket and what goes with them (pending history requests, pinned-message
// page cursors, the last unread-count frame, each guild's voice snapshot,
// the repeat memory of channel operations and the user's voice-leave
// intents), the operations that put channel operations on the socket or
// fetch messages from the chat service, and the router that turns the
// channel, guild and voice family of inbound frames into front-end events.
//
// All of it belongs to the signed-in user: the session teardown empties it.
// The joined channels are joined again on every new realtime connection.
//
// Locks: each lock below guards only the fields named beside it and is taken
// alone (never two at once), only while its fields are touched, and never
// across a network call, a socket write or wait, or an event emission; every
// read hands out a copy. The frame handlers run while the realtime frame
// lock is held shared and take these locks inside it. The update function
// of a guild voice snapshot runs under guildVoiceMu_ and takes no lock; an
// emitted snapshot is read after the lock is released, never changed while
// it is read (see GuildVoiceSnapshot).
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/channel_chat/channel_chat_payloads.h"
#include "app/shared/area.h"
#include "internal/core/clock.h"
#include "internal/json/value.h"

namespace tv::app {

// The key of a channel in the joined-channel set and the history-request
// table: the guild text, ":", the channel text.
std::string channelChatKey(std::string_view guild, std::string_view channel);
// The repeat key of a channel operation: the type (upper case), guild and
// channel, then the extra parts, joined by "|" (each trimmed).
std::string channelOpDedupKey(std::string_view type, std::string_view guild, std::string_view channel,
                              const std::vector<std::string>& extra);
// The leave-intent key: the trimmed guild and channel joined by ":".
std::string voiceLeaveIntentKey(std::string_view guild, std::string_view channel);

// When and why the user asked to leave a voice channel.
struct VoiceLeaveIntent {
  Duration at{};  // monotonic reading
  std::string source;
};

// The types of the channel, guild and voice family that the voice state
// sees first, as received (upper case).
bool isVoiceStateType(std::string_view upperType);

// What channel chat reaches beyond the area services: the native
// notifications of channel messages and guild invitations, and the voice
// state's handler of the voice frames. Each is set.
struct ChannelChatLinks {
  std::function<void(std::string_view guildID, std::string_view channelID, const json::Value* actorID,
                     std::string_view messageID, const json::Value& message)>
      notifyChannelMessage;
  std::function<void(std::string_view guildID, const json::Value& data, const json::Value& frame)>
      notifyGuildInviteReceived;
  std::function<void(std::string_view frameType, json::Value& frame)> voiceFrame;
};

class ChannelChat final : public Area {
 public:
  ChannelChat(const AreaServices& services, ChannelChatLinks links) : Area(services), links_(std::move(links)) {}
  std::string_view name() const override { return "channel chat"; }
  // A page of channel history, answering its pending request once; then the
  // channel, guild and voice family (channel_chat_frames.cpp).
  void addFrameRules(FrameRoutes& routes) override;
  // SendChannelChatOp and the session operations.
  void addOperations(platform::Bindings& bindings) override;
  // Empties every table and cache below.
  void resetSession() override;

  // --- operations (channel_chat_ops.cpp, channel_chat_session.cpp) ---------
  // Puts one channel chat operation on the realtime socket; changes the
  // object in place (channel key fix-up, "_debug_source" removed) once a
  // connection is in hand. Empty on success, also for a suppressed repeat.
  std::string SendChannelChatOp(json::Value* op);
  // Each returns "" on success, else the refusal or failure.
  std::string ConnectChannelChat();
  void DisconnectChannelChat();
  std::string JoinChannelChat(std::string_view guildID, std::string_view channelID);
  std::string LeaveChannelChat(std::string_view guildID, std::string_view channelID);
  std::string PinChannelMessageWS(std::string_view guildID, std::string_view channelID, std::string_view messageID,
                                  std::string_view reason);
  std::string UpdateChannelPinWS(std::string_view guildID, std::string_view channelID, std::string_view messageID,
                                 std::string_view reason);
  std::string UnpinChannelMessageWS(std::string_view guildID, std::string_view channelID, std::string_view messageID);
  std::string FetchChannelPinsWS(std::string_view guildID, std::string_view channelID, std::int64_t limit,
                                 std::string_view mode);
  std::string FetchChannelHistoryWS(std::string_view guildID, std::string_view channelID, std::int64_t limit,
                                    std::string_view before, std::string_view requestID);
  std::string FetchChannelMessages(std::string_view guildID, std::string_view channelID, std::int64_t limit,
                                   std::string_view before, std::int64_t bucket);
  std::string FetchChannelMessage(std::string_view guildID, std::string_view channelID, std::string_view messageID);

  // --- the router (channel_chat_events.cpp) ----------------------------------
  // One decoded frame of the channel, guild and voice family, by its
  // trimmed upper-case type; may change the frame's "data" and members. The
  // family rule hands the voice state its types before this runs.
  void emitChannelChatEvent(std::string_view frameType, json::Value& frame);

  // --- joined channels and history requests ----------------------------------
  // The joined channels' keys, ascending.
  std::vector<std::string> joinedChannels() const;
  // The rejoin pass of a new realtime connection: `send` writes JOIN_CHANNEL
  // for a "guild:channel" key on `conn` and says whether it went out; it is
  // called for each joined channel not yet joined on that connection.
  void rejoinChannelsOn(const std::shared_ptr<websocket::WSConnection>& conn,
                        const std::function<bool(std::string_view key)>& send);
  // Remembers the identifier of a channel's pending socket history request.
  void rememberHistoryRequest(std::string_view guildID, std::string_view channelID, std::string requestID);
  // Takes the identifier of the pending socket history request of a channel
  // out of its table; "" when none.
  std::string takeChannelHistoryRequest(std::string_view guildID, std::string_view channelID);

  // --- caches (channel_chat_caches.cpp, guild_voice_snapshot.cpp) -------------
  // The last unread-count or notification-snapshot frame (null: none).
  void setChannelUnreadCache(const json::Value& frame);
  json::Value getChannelUnreadCache() const;
  void emitChannelUnreadCache(std::string_view reason);
  void resetChannelPinCursor(std::string_view guildID, std::string_view channelID);
  channelPinCursor getChannelPinCursor(std::string_view guildID, std::string_view channelID) const;
  void updateChannelPinCursor(std::string_view guildID, std::string_view channelID, std::string beforePinnedAt,
                              std::string beforeMessageID, bool hasMore, std::string mode);
  // Changes one guild's voice snapshot under the snapshot's write lock; the
  // update only computes and takes no lock.
  void setGuildVoiceState(std::string_view guildID, const std::function<json::Value(json::Value)>& update);
  json::Value getGuildVoiceState(std::string_view guildID) const;
  void emitGuildVoiceState(std::string_view guildID, std::string_view source);
  void clearAllGuildVoiceState(std::string_view reason);
  std::size_t guildVoiceStateCount() const;

  // --- repeat memory and leave intents (channel_chat_ops.cpp) -----------------
  // True when an operation with the same repeat key was let through less
  // than `window` ago; otherwise records now and returns false.
  bool shouldSkipChannelOp(std::string_view type, std::string_view guild, std::string_view channel, Duration window,
                           const std::vector<std::string>& extra);
  // The same check, handing back the time it recorded (nothing for a repeat).
  std::optional<Duration> recordChannelOp(std::string_view type, std::string_view guild, std::string_view channel,
                                          Duration window, const std::vector<std::string>& extra);
  // Takes back the entry recorded at `recordedAt`, when it is still that one.
  void forgetChannelOp(std::string_view type, std::string_view guild, std::string_view channel,
                       const std::vector<std::string>& extra, Duration recordedAt);
  void recordVoiceLeaveIntent(std::string_view guild, std::string_view channel, std::string_view source);
  struct VoiceLeaveIntentMatch {
    bool matched = false;  // an intent existed and is at most the maximum age
    std::string source;
    Duration age{};
  };
  // Removes the channel's leave intent and says whether it was recent.
  VoiceLeaveIntentMatch consumeVoiceLeaveIntent(std::string_view guild, std::string_view channel, Duration maxAge);

 private:
  void addSessionOperations(platform::Bindings& bindings);
  // The router's "VOICE_CHANNEL_STATE" and "VOICE_CHANNEL_PRESENCE_UPDATED"
  // (voice_events.cpp): the frame's channel keys as JSON texts and its raw
  // channel ID (null when absent); `data` is the frame's data object (or a
  // detached one), given the channel keys.
  void emitVoiceChannelState(bool presence, const json::Value& guildID, const json::Value& channelID,
                             const json::Value& rawChannelID, json::Value& frame, json::Value& data);

  ChannelChatLinks links_;

  // Held across each JOIN_CHANNEL and LEAVE_CHANNEL write and its record, so
  // a join, a leave and a new connection's rejoin pass never interleave.
  // Taken before joinedMu_.
  std::mutex membershipMu_;
  mutable std::shared_mutex joinedMu_;
  // Where a joined channel's JOIN_CHANNEL last went out: the connection of
  // its last join from anyone ("" while on none), which a rejoin pass skips,
  // and the connection of the last rejoin pass that sent it, which tells a
  // join call whether a pass sent it on that connection while the call was
  // under way.
  struct JoinedChannel {
    std::string sentOn;
    std::string rejoinedOn;
  };
  // joinedMu_; by "guild:channel"
  std::map<std::string, JoinedChannel> joined_;
  std::mutex historyMu_;
  std::map<std::string, std::string> historyRequests_;  // historyMu_; by channelChatKey
  mutable std::mutex pinsMu_;
  std::map<std::string, channelPinCursor> pinCursors_;  // pinsMu_; by channelPinKey
  mutable std::shared_mutex unreadMu_;
  json::Value unreadCache_;  // unreadMu_; null = absent
  std::mutex repeatMu_;
  std::map<std::string, Duration> repeats_;  // repeatMu_; by channelOpDedupKey
  std::mutex leaveIntentMu_;
  std::map<std::string, VoiceLeaveIntent> leaveIntents_;  // leaveIntentMu_; by voiceLeaveIntentKey
  // A guild's voice snapshot, lent to its emissions instead of copied for
  // them: `lent` counts the emissions reading it (each taken while
  // guildVoiceMu_ is held, given back without it). An update changes the
  // snapshot in place when none is reading it, else it puts a new one in
  // its place and leaves the lent one alone.
  struct GuildVoiceSnapshot {
    json::Value value;
    std::atomic<std::uint32_t> lent{0};
  };
  mutable std::shared_mutex guildVoiceMu_;
  // guildVoiceMu_; by guild ID
  std::map<std::string, std::shared_ptr<GuildVoiceSnapshot>, std::less<>> guildVoice_;
};

}  // namespace tv::app
