#pragma once
// What the notification engine takes, keeps and hands its backends. None of
// these leaves the process as it is: the front end sees the data maps and
// reports the engine writes (app/notifications/notification_engine.h).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "internal/core/error.h"
#include "internal/json/value.h"

namespace tv::notifications {

// One notification request of the application, passed by value.
struct ChatMessage {
  std::string Scope;  // "channel" for a guild channel message; anything else is a direct message
  std::string ChatID;
  std::string MessageID;  // base of the duplicate key, the sound key and the native id
  std::int64_t SenderID = 0;  // carried only: the sender's ID comes from the User
  std::int64_t PeerID = 0;    // the direct-message peer
  std::string GuildID;
  std::string GuildName;
  std::string ChannelID;
  std::string ChannelName;
  std::string Content;   // becomes the preview
  std::string Subtitle;  // explicit; when blank a channel subtitle is built
};

// The sender (not the signed-in account record).
struct User {
  std::int64_t ID = 0;
  std::string Name;
  std::string AvatarURL;

  bool operator==(const User&) const = default;
};

// The chat the front end shows.
struct ActiveChatContext {
  std::string Scope;
  std::int64_t PeerID = 0;
  std::string GuildID;
  std::string ChannelID;
};

// An inline reply taken from a notification response.
struct ReplyPayload {
  std::string Scope;
  std::int64_t PeerID = 0;
  std::string ChatID;
  std::string GuildID;
  std::string ChannelID;
  std::string MessageID;
  std::int64_t SenderID = 0;
  std::string Text;
};
using ReplyHandler = std::function<void(const ReplyPayload&)>;

struct SoundPlaybackResult {
  bool Played = false;
  std::string Reason;
};

// Where a notification comes from and belongs: what the engine's envelope
// and a backend's payload both carry.
struct NotificationRouting {
  std::string Scope;
  std::string ChatID;
  std::string MessageID;
  std::int64_t SenderID = 0;
  std::string SenderName;
  std::string SenderAvatarURL;
  std::int64_t PeerID = 0;
  std::string GuildID;
  std::string GuildName;
  std::string ChannelID;
  std::string ChannelName;
};

// The normalised notification inside the engine.
struct NotificationEnvelope : NotificationRouting {
  std::string Preview;
  std::string Subtitle;
};

// One native notification as a backend receives it.
struct NativeNotificationPayload : NotificationRouting {
  std::string ID;
  std::string Title;
  std::string Subtitle;
  std::string Body;
  std::string AvatarPath;  // a local image file, or empty
  json::Value Data;        // the notification data map (an object)
};

// The primary native backend. Send may be called from several threads at once.
class NativeNotifier {
 public:
  virtual ~NativeNotifier() = default;
  virtual std::string Backend() const = 0;
  virtual Error Send(const NativeNotificationPayload& payload) = 0;
};

// Optional extras a native notifier may offer beside NativeNotifier.
class NativeNotifierInitializer {
 public:
  virtual ~NativeNotifierInitializer() = default;
  virtual Error Initialize() = 0;
};
// The data map of a notification the user acted on, and the desktop's token
// for raising a window in answer (empty when it gave none).
using ResponseDataHandler = std::function<void(const json::Value& data, std::string_view activationToken)>;
class NotificationResponseHandlerSetter {
 public:
  virtual ~NotificationResponseHandlerSetter() = default;
  virtual void SetResponseHandler(ResponseDataHandler handler) = 0;
};
// A native notifier that sends through the desktop's notification service
// itself: the engine offers it every response of that service first.
class NotificationResponseTaker {
 public:
  virtual ~NotificationResponseTaker() = default;
  // False when `id` is not a notification of this notifier's; otherwise it
  // handles the response (through its response handler) and returns true.
  virtual bool TakeResponse(std::string_view id, std::string_view action, std::string_view activationToken) = 0;
};

struct ResolvedAvatar {
  std::string path;  // a local image file
  Error err;
};

// Finds a local image for a sender's avatar URL.
class AvatarResolver {
 public:
  virtual ~AvatarResolver() = default;
  virtual ResolvedAvatar Resolve(std::string_view url) = 0;
};

// Plays the chat sound for a key (one per message) and a label.
class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;
  virtual SoundPlaybackResult Play(std::string_view key, std::string_view label) = 0;
};

}  // namespace tv::notifications
